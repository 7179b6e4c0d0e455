#include "message_box.h"

#include <QApplication>
#include <QMessageBox>

void CMessageBoxMessages::ShowMessage(const std::string& text) {
    QWidget* parent = QApplication::activeWindow();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("WallTune"), QString::fromStdString(text), QMessageBox::Ok,
                    parent);
    box.setObjectName(QStringLiteral("operatorMessage"));
    // A wait cursor of the caller must not hide the box's own arrow.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    box.exec();
    QApplication::restoreOverrideCursor();
}

bool CMessageBoxMessages::AskYesNo(const std::string& question) {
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
