#include "page_controls.h"

#include <QLabel>

#include "flat_button.h"
#include "ui_state.h"

QLabel* MakeStaticText(QWidget* parent, const QString& text, const QRect& geometry, Qt::Alignment horizontal,
                       const QFont& font, const QColor& ink, const QColor& background) {
    auto* label = new QLabel(text, parent);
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
    b->SetTextColor(QColor(85, 31, 137));
    b->SetTextHotColor(QColor(192, 93, 255));
    return b;
}
