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

// The application's message box, modal, over the active window; the button
// clicked.
int RunBox(QMessageBox::Icon icon, const std::string& text, QMessageBox::StandardButtons buttons, const char* name) {
    QMessageBox box(icon, QStringLiteral("WallTune"), QString::fromStdString(text), buttons,
                    QApplication::activeWindow());
    box.setObjectName(QString::fromLatin1(name));
    // The text is shown as it was written: a wall or model name, a file
    // name or a meter's serial in it is never taken for markup.
    box.setTextFormat(Qt::PlainText);
    // A question's Yes answers Return.
    if (buttons.testFlag(QMessageBox::Yes)) box.setDefaultButton(QMessageBox::Yes);
    // A wait cursor of the caller must not hide the box's own arrow.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int answer = box.exec();
    QApplication::restoreOverrideCursor();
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
    RunBox(QMessageBox::Warning, text, QMessageBox::Ok, "operatorMessage");
}

bool CMessageBoxMessages::AskBox(const std::string& question) {
    return RunBox(QMessageBox::Question, question, QMessageBox::Yes | QMessageBox::No, "operatorQuestion") ==
           QMessageBox::Yes;
}
