// Test entry point: one QApplication on the offscreen platform, with the
// window's translations, so the logic runs as it does in the tool.
#include "window/ui/appsetup.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    kp::SetUpApplication(app);
    return RUN_ALL_TESTS();
}
