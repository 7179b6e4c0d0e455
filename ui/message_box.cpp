#include "message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace {

// Device work runs on a worker thread; its messages are shown by the
// user-interface thread, and the work waits for the operator's answer.
template <class F>
auto OnUiThread(F&& show) -> decltype(show()) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return show();
    decltype(show()) answer{};
    QMetaObject::invokeMethod(app, [&] { answer = show(); }, Qt::BlockingQueuedConnection);
    return answer;
}

}  // namespace

void CMessageBoxMessages::ShowMessage(const std::string& text) {
    OnUiThread([&] {
        ShowBox(text);
        return true;
    });
}

bool CMessageBoxMessages::AskYesNo(const std::string& question) {
    return OnUiThread([&] { return AskBox(question); });
}

void CMessageBoxMessages::ShowBox(const std::string& text) {
    QWidget* parent = QApplication::activeWindow();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("WallTune"), QString::fromStdString(text), QMessageBox::Ok,
                    parent);
    box.setObjectName(QStringLiteral("operatorMessage"));
    // A wait cursor of the caller must not hide the box's own arrow.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    box.exec();
    QApplication::restoreOverrideCursor();
}

bool CMessageBoxMessages::AskBox(const std::string& question) {
    QWidget* parent = QApplication::activeWindow();
    QMessageBox box(QMessageBox::Question, QStringLiteral("WallTune"), QString::fromStdString(question),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QStringLiteral("operatorQuestion"));
    box.setDefaultButton(QMessageBox::Yes);
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int answer = box.exec();
    QApplication::restoreOverrideCursor();
    return answer == QMessageBox::Yes;
}
