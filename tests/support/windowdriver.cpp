/*
 * WindowDriver builds a fresh main window through WzMainWindowProbe, looks up its widgets by
 * object name, shows it, and records in ready whether it became active. Its actions click widgets
 * while its ModalAnswerer answers the file dialogs and boxes those clicks open. Its queries read
 * the image rows, the status bar, the coloured log and the boxes seen. setUpWindowTestEnvironment
 * prepares the process environment for such tests.
 */
#include "windowdriver.h"

#include "flashtool.h"
#include "qmulticombobox.h"
#include "testsupport.h"
#include "windowlog.h"
#include "windowprobe.h"

#include <QAction>
#include <QCheckBox>
#include <QDockWidget>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

namespace wztest {

namespace {

// Leaves member null when the window has no child of type T with that object name.
template<typename T> void find(wzMainWindow *window, T *&member, const char *name)
{
    member = window->findChild<T *>(QString::fromLatin1(name));
}

} // namespace

WindowDriver::WindowDriver()
{
    window = WzMainWindowProbe::freshWindow();
// #name makes each member's own identifier the object name that is searched for.
#define WZ_FIND(name) find(window, name, #name)
    WZ_FIND(startPushButton);
    WZ_FIND(resetPushButton);
    WZ_FIND(exitPushButton);
    WZ_FIND(clearLogPushButton);
    WZ_FIND(PITtoolButton);
    WZ_FIND(PITcheckBox);
    WZ_FIND(PITlineEdit);
    WZ_FIND(verifyCheckBox);
    WZ_FIND(writeProtect);
    WZ_FIND(radioButtonJTAG);
    WZ_FIND(radioButtonUART);
    WZ_FIND(flashRadioButton);
    WZ_FIND(coreDumpReadRadioButton);
    WZ_FIND(uartSelectionGroupBox);
    WZ_FIND(downloadFilesGroupBox);
    WZ_FIND(uartPortComboBoxMulti);
    WZ_FIND(uartBaudRateLineEdit);
    WZ_FIND(cdM4FileNameLineEdit);
    WZ_FIND(cdHxuFileNameLineEdit);
    WZ_FIND(progressBar);
    WZ_FIND(logTextBrowser);
    WZ_FIND(logDockWidget);
    WZ_FIND(mainToolBar);
    WZ_FIND(actionStart);
    WZ_FIND(actionReset);
    WZ_FIND(actionExit);
    WZ_FIND(actionLog_Window);
#undef WZ_FIND

    window->show();
    window->activateWindow();
    // ready stays false when the window does not become active within the default wait of
    // qWaitForWindowActive.
    ready = QTest::qWaitForWindowActive(window);
}

WindowDriver::~WindowDriver()
{
    WzMainWindowProbe::deleteWindow();
}

bool WindowDriver::choosePit(const QString &path)
{
    // The answer is queued before the click, because the dialog the click opens is answered from
    // the timer inside its modal loop.
    answerer.answerFile(path);
    PITtoolButton->click();
    // Success means the window holds at least one image row afterwards.
    return !WzMainWindowProbe::imageRows(window).isEmpty();
}

bool WindowDriver::pickImage(const QString &tag, const QString &path)
{
    const ImageRow *row = WzMainWindowProbe::imageRows(window).value(tag, nullptr);
    if (!row)
        return false;
    answerer.answerFile(path);
    row->button->click();
    // A pick counts only when the edit shows the path and the row's box is ticked.
    return row->pathEdit->text() == path && row->checkBox->isChecked();
}

void WindowDriver::setPorts(const QList<QPair<QString, bool>> &entries)
{
    uartPortComboBoxMulti->clear();
    for (const auto &entry : entries)
        uartPortComboBoxMulti->addItem(entry.first, QVariant(entry.second));
}

void WindowDriver::pressStart()
{
    startPushButton->click();
}

bool WindowDriver::pokeAtProgress(int value, QStringList &seen)
{
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return false;
    // The connection lasts as long as the window and captures seen by reference, so seen must
    // outlive any later progress change. Once seen has entries the handler returns at once, so it
    // acts only the first time value is reached.
    QObject::connect(progressBar, &QProgressBar::valueChanged, window, [this, value, &seen](int v) {
        if (v != value || !seen.isEmpty())
            return;
        FlashTool *tool = WzMainWindowProbe::flashTool(window);
        seen << "running " + QString::number(tool && tool->isRunning());
        // Ctrl+S, the toolbar start button and the reset action are all tried while progress
        // stands at value; the status and row count recorded afterwards show their effect.
        QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
        qobject_cast<QToolButton *>(mainToolBar->widgetForAction(actionStart))->click();
        // A closed box hands the activation back to the window only through later events, so
        // the later pokes do not go through shortcuts.
        actionReset->trigger();
        seen << "status " + status()
             << "rows " + QString::number(WzMainWindowProbe::imageRows(window).size());
    });
    return true;
}

QStringList WindowDriver::logLines() const
{
    return colouredLog(window);
}

QString WindowDriver::status() const
{
    return window->statusBar()->currentMessage();
}

QStringList WindowDriver::boxes() const
{
    QStringList lines;
    for (const ModalAnswerer::Seen &s : answerer.seen)
        lines << s.kind + "|" + s.title + "|" + s.text + "|" + s.buttons.join(",");
    return lines;
}

void setUpWindowTestEnvironment()
{
    // An existing QT_QPA_PLATFORM is kept; otherwise the offscreen platform lets the tests run
    // without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The standins come first on PATH, so their python is found before the system's.
    qputenv("PATH", (standinsDir() + ":").toLocal8Bit() + qgetenv("PATH"));
    qputenv("WZ_REAL_PYTHON", WZ_HOST_PYTHON3);
}

} // namespace wztest
