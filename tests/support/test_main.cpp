// Test entry point: one QApplication on the offscreen platform, with the
// window's translations, so the logic runs as it does in the tool. The tests
// and every program they start get a home and a configuration directory of
// their own, removed at the end, so that the user's settings (a COMn entry in
// ~/.config/kp7316) never reach a test. Under CTest all temporary files go to
// the run's own directory, which is checked for leftovers after the suite.
#include "window/ui/appsetup.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Under CTest: the run's own temporary directory (tests/leftovers.sh).
    if (const QByteArray run = qgetenv("KP_TEST_RUN_DIR"); !run.isEmpty()) qputenv("TMPDIR", run);
    QTemporaryDir home(QDir::tempPath() + "/kp7316-home-XXXXXX");
    if (!home.isValid()) {
        std::fprintf(stderr, "no home of the tests' own in %s: %s\n", qPrintable(QDir::tempPath()),
                     qPrintable(home.errorString()));
        return 1;
    }
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit()); // Qt's own would be TMPDIR/runtime-USER
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    kp::SetUpApplication(app);
    return RUN_ALL_TESTS();
}
