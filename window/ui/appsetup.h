#pragma once
#include <QApplication>

namespace kp {

// Application-wide set-up shared by the tool and the tests: the Chinese
// translation of Qt's own texts (OK reads 确定) and the fonts.
void SetUpApplication(QApplication& app);

} // namespace kp
