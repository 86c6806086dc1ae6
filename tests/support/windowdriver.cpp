#include "windowdriver.h"

#include "qmulticombobox.h"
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
#include <QTextBlock>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

namespace wztest {

namespace {

template<typename T> void find(wzMainWindow *window, T *&member, const char *name)
{
    member = window->findChild<T *>(QString::fromLatin1(name));
}

QString colourName(const QColor &colour)
{
    if (colour == QColor("black"))
        return "black";
    if (colour == QColor("red"))
        return "red";
    if (colour == QColor("green"))
        return "green";
    return colour.name();
}

} // namespace

WindowDriver::WindowDriver()
{
    window = WzMainWindowProbe::freshWindow();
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
    ready = QTest::qWaitForWindowActive(window);
}

WindowDriver::~WindowDriver()
{
    WzMainWindowProbe::deleteWindow();
}

bool WindowDriver::choosePit(const QString &path)
{
    answerer.answerFile(path);
    PITtoolButton->click();
    return !WzMainWindowProbe::imageRows(window).isEmpty();
}

bool WindowDriver::pickImage(const QString &tag, const QString &path)
{
    const ImageRow *row = WzMainWindowProbe::imageRows(window).value(tag, nullptr);
    if (!row)
        return false;
    answerer.answerFile(path);
    row->button->click();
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

QStringList WindowDriver::logLines() const
{
    QStringList lines;
    if (logTextBrowser->document()->isEmpty())
        return lines;
    for (QTextBlock block = logTextBrowser->document()->begin(); block.isValid();
         block = block.next()) {
        const QTextBlock::iterator first = block.begin();
        const QTextCharFormat format =
                first.atEnd() ? block.charFormat() : first.fragment().charFormat();
        lines << colourName(format.foreground().color()) + "|" + block.text();
    }
    return lines;
}

QString WindowDriver::status() const
{
    return window->statusBar()->currentMessage();
}

} // namespace wztest
