#ifndef WZMAINWINDOW_H
#define WZMAINWINDOW_H

#include "appfolderlock.h"
#include "processgroup.h"

#include <QMainWindow>
#include <QMap>
#include <QMessageBox>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTextCharFormat>

class FlashImageHandler;
class FlashTool;
class QCheckBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QSettings;
class SettingsReader;
class QSpacerItem;
class QToolButton;

namespace Ui {
class wzMainWindow;
}

// One row of the image grid: the tick that marks the image for writing, the tag button that
// opens the image dialog, and the chosen path.
struct ImageRow
{
    QString tag;
    QCheckBox *checkBox = nullptr;
    QSpacerItem *spacer1 = nullptr;
    QToolButton *button = nullptr;
    QSpacerItem *spacer2 = nullptr;
    QLineEdit *pathEdit = nullptr;
};

// The single main window. The engine reaches it only through getInstance and the four report
// operations appendLog, setLogColor, setProgress and flashingFinished.
class wzMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static wzMainWindow *getInstance();
    static wzMainWindow *instance;

    ~wzMainWindow() override;

    void appendLog(QString text);
    void setLogColor(QString color);
    void setProgress(const int &value);
    void flashingFinished(bool success);

    // Leaves the window now, without asking: aborts a run still going on (its scripts are killed
    // and no further one starts), ends a RAM dump, writes the settings and ends the event loop
    // with status 0. Every way of leaving ends here once it has settled a running flash.
    void abortAndLeave();

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_startPushButton_clicked();
    void on_resetPushButton_clicked();
    void on_exitPushButton_clicked();
    void on_PITtoolButton_clicked();
    void on_ImageButton_clicked();
    void on_actionStart_triggered();
    void on_actionExit_triggered();
    void on_actionReset_triggered();
    void on_logDockWidget_visibilityChanged(bool visible);
    void on_radioButtonUART_clicked(bool checked);
    void on_radioButtonJTAG_clicked(bool checked);
    void on_PITcheckBox_clicked(bool checked);
    void on_ImagecheckBox_clicked(bool checked);
    void on_coreDumpReadRadioButton_clicked(bool checked);
    void on_flashRadioButton_clicked(bool checked);
    void on_logDockWidget_topLevelChanged(bool topLevel);
    void on_cdM4DirBrowserToolButton_clicked();
    void on_cdHxuDirBrowserToolButton_clicked();
    void on_actionAbout_ReDuruvAzazuzer_triggered();
    void on_actionSave_Restore_triggered(bool checked);
    void on_SelectAll_clicked(bool checked);
    void on_clearLogPushButton_clicked();

private:
    explicit wzMainWindow(QWidget *parent = nullptr);
    // A message box with one OK button whose text shows as written, never as markup.
    void showAsWritten(QMessageBox::Icon icon, const QString &text);
    // Keeps the window within the available height of its screen.
    void fitIntoScreen();
    // Keeps the log's view at its end through appends and resizes while it is there.
    void followLogEnd();
    // Appends one text of appendLog, in pieces; false when it was stoppable and a request to
    // leave came between two of them.
    bool appendLogLine(const QString &text, const QTextCharFormat &format, bool stoppable);
    static int logPieceLength(const QString &text, int from);
    void dropOldestLogText();
    // The desktop's log-off or shutdown, announced by its session manager: no one is left to
    // answer the close question, so the window leaves as after "Yes".
    void leaveForSessionEnd();

    // Flash start and run control.
    void startTask();
    bool startFlashing();
    bool startJtagFlashing();
    int startUartFlashing();
    // The busy guard: warns and answers true while a task of the window is under way.
    bool isFlashingInProgress();
    // A flash is under way: from its accepted Start until it has ended, and whenever the tool
    // reports that it runs.
    bool flashUnderWay() const;
    // A flash that Start began has ended with this result.
    void flashRunEnded(bool success);
    void setControlsEnabled(bool enabled);

    // PIT choice and image grid.
    bool holdAppFolder();
    // False, with the red line written, when something other than a regular file is at path.
    bool pitPathIsRegularFileOrNothing(const QString &path);
    void createImageRows();
    void placeRowsInTabOrder();
    void clearImageRows();
    void updateSelectAllState();
    void resetWindow();
    QString dirOfFile(const QString &path);

    // Settings and exit.
    void readSettings();
    // Names a file of the settings store that is there but no regular file; empty otherwise.
    static QString settingsFileRefusal();
    void readTagPaths(SettingsReader &reader, QSettings &settings);
    // Leaves the window, asking first while a flash is under way; false when the user chose to
    // wait for its end (the window then leaves once it has ended).
    bool exitApplication();
    // The task that Start began has ended; a failed one keeps the window that waited for it.
    void endTask(bool failed);
    // The user chose to wait for the run before leaving, and it has ended.
    void leaveAfterRun();
    void writeSettings();
    void writeAllSettings();
    void writeTagPaths(QSettings &settings);

    // RAM-dump task.
    void setTaskMode(bool flashing);
    void chooseDumpFolder(QLineEdit *location, QLineEdit *otherLocation);
    bool readRamDump();
    QString comPortNumber(const QString &portName);
    void onRamDumpProcessFinished();

    Ui::wzMainWindow *ui;
    QString pitFilePath;
    QString imagesDir;
    // The batch leads a process group (POSIX) or sits in a job (Windows) with what it starts.
    ScriptProcess ramDumpProcess;
    ScriptJob ramDumpJob;
    bool ramDumpFinished;
    QMap<QString, ImageRow *> imageRows;
    FlashImageHandler *imageHandler;
    QMap<QString, QMap<QString, QString> *> tagPaths;
    QCheckBox *selectAllCheckBox;
    QSpacerItem *selectAllSpacer;
    QLabel *selectAllLabel;
    FlashTool *flashTool;
    bool jtagMode;
    // The log's view showed its end before the last change of its content or size.
    bool logAtEnd = true;
    // The log holds this many lines and characters at most, and takes text in pieces of this
    // many characters, laid out quickly enough for the window to answer between two of them.
    static const int maxLogLines = 20000;
    static const int maxLogCharacters = 2 * 1024 * 1024;
    static const int maxLogPiece = 16384;
    // Texts given to appendLog while one is still being appended, with their formats.
    QList<QPair<QString, QTextCharFormat>> pendingLog;
    bool appendingLog = false;
    // What an accepted Start began, until it has ended.
    enum class Task { None, Flash, RamDump };
    Task task = Task::None;
    // The last task that ended failed.
    bool taskFailed = false;
    // The method of the flash that Start began: its failed end is shown by it, whatever the
    // method buttons show by then.
    bool uartRun = false;
    // Where leaving the window stands: the close question is on screen (a second request waits
    // for its answer), the user chose to wait for the run's end, or the window has left (a dump
    // killed on the way out is not reported).
    enum class Leaving { Staying, Asking, AfterRun, Left };
    Leaving leaving = Leaving::Staying;
    // The settings store is refused: neither read nor written.
    bool settingsRefused = false;
    // Held from the first PIT choice until the window goes: another run in this installation
    // would replace the files this window stages.
    AppFolderLock folderLock;

    // Lets the window tests look at the members behind the form.
    friend struct WzMainWindowProbe;
};

#endif // WZMAINWINDOW_H
