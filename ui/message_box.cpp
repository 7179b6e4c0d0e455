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
