#include "page_controls.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QHeaderView>
#include <QProgressBar>
#include <QTableWidget>

#include "app/state/run_progress.h"

#include "flat_button.h"
#include "ui_state.h"
#include "ui/skin_colors.h"

namespace {

// Lets the field handle Enter (its returnPressed, editingFinished), then
// ends the key's way there.
class EnterStaysInField : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        watched->event(event);  // QObject::event, public: the widget's own handler
        // Taken: a key the field ignored would still go on to its parents.
        event->accept();
        return true;
    }
};

}  // namespace

void KeepEnterInField(QWidget* field) {
    field->installEventFilter(new EnterStaysInField(field));
    if (auto* list = qobject_cast<QComboBox*>(field); list && list->lineEdit()) {
        list->lineEdit()->installEventFilter(new EnterStaysInField(list->lineEdit()));
    }
}

QLabel* MakeStaticText(QWidget* parent, const QString& text, const QRect& geometry, Qt::Alignment horizontal,
                       const QFont& font, const QColor& ink, const QColor& background) {
    auto* label = new QLabel(parent);
    // Plain text: status lines carry wall names, model names, file names,
    // serials and survey rows, none of which is ever taken for markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setGeometry(geometry);
    label->setFont(font);
    label->setAlignment(horizontal | Qt::AlignTop);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, ink);
    if (background.isValid()) pal.setColor(QPalette::Window, background);
    label->setPalette(pal);
    label->setAutoFillBackground(background.isValid());
    return label;
}

CFlatButton* MakePushButton(QWidget* parent, const QString& text, const char* name, const QRect& geometry) {
    auto* b = new CFlatButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    StylePushButton(b, Ui().fontButton);
    return b;
}

CFlatButton* MakeSmallButton(QWidget* parent, const QString& text, const QString& name, const QRect& geometry) {
    auto* b = new CFlatButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(geometry);
    b->setFont(Ui().fontButton);
    b->SetBorderless(true);
    b->SetTransparent(true);
    b->SetTextColor(kSkinPurple);
    b->SetTextHotColor(kSkinHot);
    return b;
}

QTableWidget* MakeListTable(QWidget* parent, const char* name) {
    auto* list = new QTableWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setFont(Ui().fontList);
    list->verticalHeader()->hide();
    list->verticalHeader()->setDefaultSectionSize(QFontMetrics(Ui().fontList).height() + 4);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setShowGrid(true);
    list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list->horizontalHeader()->setHighlightSections(false);
    QPalette palette = list->palette();
    palette.setColor(QPalette::Text, Qt::black);
    list->setPalette(palette);
    return list;
}

ProgressLine::ProgressLine(QWidget* page, const char* name, const QRect& bar, const QRect& text, Qt::Alignment horizontal) {
    bar_ = new QProgressBar(page);
    bar_->setObjectName(QString::fromLatin1(name) + QStringLiteral("Bar"));
    bar_->setGeometry(bar);
    bar_->setTextVisible(false);
    bar_->setRange(0, 1);
    bar_->setValue(0);
    bar_->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid rgb(150, 150, 150); background: %1; }"
                                       "QProgressBar::chunk { background: %2; }")
                            .arg(kSkinButtonFace.name(), kSkinPurple.name()));
    text_ = MakeStaticText(page, QString(), text, horizontal, Ui().fontStatic);
    text_->setObjectName(QString::fromLatin1(name) + QStringLiteral("Text"));
}

void ProgressLine::Show(const walltune::Progress& progress) {
    bar_->setRange(0, progress.maximum > 0 ? progress.maximum : 1);
    bar_->setValue(progress.maximum > 0 ? progress.value : 0);
    text_->setText(QString::fromStdString(progress.text));
}

void ProgressLine::SetVisible(bool visible) {
    bar_->setVisible(visible);
    text_->setVisible(visible);
}
