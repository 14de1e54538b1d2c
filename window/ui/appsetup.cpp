/*
 * Makes Chinese the default locale and names the application; Qt's own texts stay untranslated if
 * load finds no file, and the application object owns the translator either way.
 */
#include "window/ui/appsetup.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kp {

void SetUpApplication(QApplication& app) {
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_",
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    app.setApplicationName("KP7316光照度传感器工具软件");
}

} // namespace kp
