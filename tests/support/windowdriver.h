#ifndef WINDOWDRIVER_H
#define WINDOWDRIVER_H

#include "modalanswerer.h"

#include <QPair>
#include <QString>
#include <QStringList>

class QAction;
class QCheckBox;
class QDockWidget;
class QGroupBox;
class QLineEdit;
class QMultiComboBox;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTextBrowser;
class QToolBar;
class QToolButton;
class wzMainWindow;

namespace wztest {

// A fresh, shown and active main window with its form objects at hand, and the helper that
// answers its message boxes and file dialogs. The window is deleted with the driver.
class WindowDriver
{
public:
    WindowDriver();
    ~WindowDriver();

    WindowDriver(const WindowDriver &) = delete;
    WindowDriver &operator=(const WindowDriver &) = delete;

    // True once the window is active, so that its shortcuts answer.
    bool isReady() const { return ready; }

    // Chooses the PIT file through the window's dialog; true when rows were built.
    bool choosePit(const QString &path);
    // Picks the image of a row through the window's dialog, which also ticks the row.
    bool pickImage(const QString &tag, const QString &path);
    // Makes the port box hold exactly these entries (name, ticked).
    void setPorts(const QList<QPair<QString, bool>> &entries);

    // The Start button as the user presses it.
    void pressStart();
    // Makes the window active, then, the first time the progress bar shows the value, notes in
    // seen whether the flash tool runs, presses Ctrl+S and the tool-bar Start, triggers the Reset
    // action, and notes the status text and the number of image rows. False when the window
    // cannot be activated.
    bool pokeAtProgress(int value, QStringList &seen);

    // Every log line as "colour|text" (see colouredLog).
    QStringList logLines() const;
    QString status() const;
    // Every box the answerer has seen as "kind|title|text|buttons", the buttons joined by ",".
    QStringList boxes() const;

    wzMainWindow *window = nullptr;
    ModalAnswerer answerer;

    QPushButton *startPushButton = nullptr;
    QPushButton *resetPushButton = nullptr;
    QPushButton *exitPushButton = nullptr;
    QPushButton *clearLogPushButton = nullptr;
    QToolButton *PITtoolButton = nullptr;
    QCheckBox *PITcheckBox = nullptr;
    QLineEdit *PITlineEdit = nullptr;
    QCheckBox *verifyCheckBox = nullptr;
    QCheckBox *writeProtect = nullptr;
    QRadioButton *radioButtonJTAG = nullptr;
    QRadioButton *radioButtonUART = nullptr;
    QRadioButton *flashRadioButton = nullptr;
    QRadioButton *coreDumpReadRadioButton = nullptr;
    QGroupBox *uartSelectionGroupBox = nullptr;
    QGroupBox *downloadFilesGroupBox = nullptr;
    QMultiComboBox *uartPortComboBoxMulti = nullptr;
    QLineEdit *uartBaudRateLineEdit = nullptr;
    QLineEdit *cdM4FileNameLineEdit = nullptr;
    QLineEdit *cdHxuFileNameLineEdit = nullptr;
    QProgressBar *progressBar = nullptr;
    QTextBrowser *logTextBrowser = nullptr;
    QDockWidget *logDockWidget = nullptr;
    QToolBar *mainToolBar = nullptr;
    QAction *actionStart = nullptr;
    QAction *actionReset = nullptr;
    QAction *actionExit = nullptr;
    QAction *actionLog_Window = nullptr;

private:
    bool ready = false;
};

// What a window test sets before its QApplication exists: the offscreen platform unless another
// is chosen, and the stand-in python first on PATH.
void setUpWindowTestEnvironment();

} // namespace wztest

#endif // WINDOWDRIVER_H
