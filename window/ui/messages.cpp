/*
 * Builds a one-button QMessageBox and runs its nested event loop, so timer and serial events keep
 * arriving while Show waits; ShownTitle settles the title beforehand.
 */
#include "window/ui/messages.h"

#include <QMessageBox>

namespace kp {

std::string ShownTitle(const Message& message) {
    return message.title.empty() ? kProgramTitle : message.title;
}

void QtMessageBoxes::Show(QWidget* parent, const Message& message) {
    QMessageBox box(message.icon == MsgIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
                    QString::fromStdString(ShownTitle(message)), QString::fromStdString(message.text),
                    QMessageBox::Ok, parent);
    box.exec();
}

} // namespace kp
