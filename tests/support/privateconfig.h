#ifndef PRIVATECONFIG_H
#define PRIVATECONFIG_H

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

namespace wztest {

// Points XDG_CONFIG_HOME at a temporary folder of its own for as long as it lives, so that the
// window's settings and the J-Link entries of a test never meet the user's. Make it before the
// first QSettings exists: Qt reads the variable once.
class PrivateConfig
{
public:
    PrivateConfig() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path())); }
    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
};

} // namespace wztest

// A widget test's main, with the settings in a private folder.
#define WZ_TEST_MAIN_PRIVATE_CONFIG(TestObject)                                                    \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        wztest::PrivateConfig config;                                                              \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

#endif // PRIVATECONFIG_H
