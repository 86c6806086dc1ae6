/*
 * Drives the main window's PIT file choice, its image grid, Select All, both resets, the folder
 * lock and the remembered image paths through the widgets of its form and WzMainWindowProbe. A
 * ModalAnswerer answers each file dialog and message box and records it in seen; choosePit and
 * pickImage queue an answer, then click the button that opens the dialog. init clears the settings
 * and gets a fresh, shown window for each case, and main puts the settings in a temporary
 * XDG_CONFIG_HOME. The grid holds five cells per tag (box, spacer, button, spacer, path edit) plus
 * a Select All row of three, so n tags give 5n + 3 items.
 */
#include "appfolderlock.h"
#include "fifowatch.h"
#include "flashimagehandler.h"
#include "modalanswerer.h"
#include "testsupport.h"
#include "windowprobe.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpacerItem>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using wztest::ModalAnswerer;

// A typedef because QFETCH is a macro: the comma in QMap<QString, QString> would split its
// arguments.
typedef QMap<QString, QString> PathTable;

// What a file dialog was set up with when it appeared: the answerer records title and start
// folder, this adds the filter and the parent.
class FileDialogWatcher : public QObject
{
public:
    // Filtering the whole application also catches dialogs created after this point. The
    // destructor removes the filter again.
    FileDialogWatcher() { qApp->installEventFilter(this); }
    ~FileDialogWatcher() override { qApp->removeEventFilter(this); }

    QStringList filters;
    QList<QWidget *> parents;

protected:
    // Each file dialog shown appends its filters, joined by ";;", and its parent. When only file
    // dialogs appear, the indexes line up with answerer.seen. Returning false lets the Show event
    // go on.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *dialog = qobject_cast<QFileDialog *>(watched)) {
                filters << dialog->nameFilters().join(";;");
                parents << dialog->parentWidget();
            }
        }
        return false;
    }
};

// Every widget a grid row or the Select All row consists of, watched for its destruction.
struct GridWidgets
{
    // A QPointer turns null when its widget is destroyed, so these reveal whether a rebuild really
    // deleted the old row widgets.
    QList<QPointer<QWidget>> widgets;

    // True when every widget is destroyed; an empty list counts as all gone.
    bool allGone() const
    {
        for (const QPointer<QWidget> &w : widgets) {
            if (w)
                return false;
        }
        return true;
    }
};

} // namespace

// The PIT choice, the image grid, Select All, the two resets and the remembered image paths of
// the main window, driven through its form.
class tst_windowgrid : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void rowOrderByTag_data();
    void rowOrderByTag();
    void gridCells();
    void statesAfterBuild_data();
    void statesAfterBuild();
    void imagePick_data();
    void imagePick();
    void selectAllTicksRowsWithPath();
    void disabledRowsKeepTheirStateUnderSelectAll();
    void untickOneOfSeveral();
    void rowBoxClick_data();
    void rowBoxClick();
    void rowBoxSignalWithoutPath();
    void saveRestore_data();
    void saveRestore();
    void resets_data();
    void resets();
    void pitWithoutEntries_data();
    void pitWithoutEntries();
    void failedPitChoice_data();
    void failedPitChoice();
    void pitNotARegularFile_data();
    void pitNotARegularFile();
    void pitChoiceWhileFolderIsInUse();
    void folderFreeWhileChoosing_data();
    void folderFreeWhileChoosing();
    void lockNotARegularFile_data();
    void lockNotARegularFile();
    void refusalShowsTheFolderAsWritten();
    void cancelledImageDialog();
    void ampersandInTag();
    void rowsInTabOrder();
    void tallTableScrolls_data();
    void tallTableScrolls();
    void fittedOnceShown();
    void dialogStartFolders();
    void pitChoiceAfterReset();
    void rebuildDestroysOldRows_data();
    void rebuildDestroysOldRows();
    void dirOfFile_data();
    void dirOfFile();
    void pitCheckBox_data();
    void pitCheckBox();

private:
    QString writeInput(const QString &relativePath, const QByteArray &content) const;
    QString writePit(const QString &relativePath, const QStringList &tags) const;
    void newWindow();
    void rememberPaths(const QString &pitPath, const PathTable &paths);
    void clearSettings();

    void choosePit(const QString &path, ModalAnswerer &answerer);
    void pickImage(const QString &tag, const QString &path, ModalAnswerer &answerer);

    // Finds a child of the window by object name at any depth, or null when there is none.
    template<class T> T *form(const char *name) const { return win->findChild<T *>(name); }
    QGridLayout *grid() const { return form<QGridLayout>("gridLayout"); }
    QCheckBox *rowBox(const QString &tag) const;
    QCheckBox *selectAll() const;
    QStringList logLines() const;
    QColor lastLogColor() const;
    GridWidgets gridWidgets() const;

    QTemporaryDir inputs;
    // Images a and b share images/, and c lies in more/, so a pick can move the image folder.
    QString imageA;
    QString imageB;
    QString otherFolderImage;
    // Set by newWindow. The window is deleted through the probe, and the pointer is cleared
    // afterwards.
    wzMainWindow *win = nullptr;
};

void tst_windowgrid::initTestCase()
{
    QVERIFY(inputs.isValid());
    // Contents differ in length, so a wrong image shows up as a different file.
    imageA = writeInput("images/a.bin", "AAAA");
    imageB = writeInput("images/b.bin", "BBBBBBBB");
    otherFolderImage = writeInput("more/c.img", "C");
    QVERIFY(!imageA.isEmpty() && !imageB.isEmpty() && !otherFolderImage.isEmpty());
}

void tst_windowgrid::init()
{
    // Settings are cleared before the window is created, so it starts with nothing remembered.
    clearSettings();
    newWindow();
}

void tst_windowgrid::cleanupTestCase()
{
    WzMainWindowProbe::deleteWindow();
    win = nullptr;
}

QString tst_windowgrid::writeInput(const QString &relativePath, const QByteArray &content) const
{
    const QString path = inputs.path() + "/" + relativePath;
    // Empty on failure; callers that depend on the file check for that.
    return wztest::writeFile(path, content) ? path : QString();
}

QString tst_windowgrid::writePit(const QString &relativePath, const QStringList &tags) const
{
    QByteArray xml = "<PIT>";
    // Tags go into the attribute unescaped, so a caller wanting "&" passes "&amp;". Every entry
    // gets size 0x1000 and offset 0x0, which gives PIT.bin lines such as "A,0x1000,0x0".
    for (const QString &tag : tags)
        xml += "<FILE tag=\"" + tag.toUtf8() + "\" size=\"0x1000\" offset=\"0x0\"/>";
    xml += "</PIT>";
    return writeInput(relativePath, xml);
}

void tst_windowgrid::newWindow()
{
    win = WzMainWindowProbe::freshWindow();
    win->show();
    // Clicks and focus checks need the window shown and exposed.
    QVERIFY(QTest::qWaitForWindowExposed(win));
}

void tst_windowgrid::clearSettings()
{
    // Same organisation and application names as the window's own settings, so this clears what it
    // stored.
    QSettings settings("Orvanta", "WZFlashTool");
    settings.clear();
    settings.sync();
    // The file itself is removed too, so no stale copy is read back.
    QFile::remove(settings.fileName());
}

// Leaves image paths for one PIT file in the settings and opens a window that reads them.
void tst_windowgrid::rememberPaths(const QString &pitPath, const PathTable &paths)
{
    {
        const QFileInfo pit(pitPath);
        QSettings settings("Orvanta", "WZFlashTool");
        // Paths are grouped by the PIT file's name, with its folder kept under pitfilepath. A PIT
        // of another name, such as other.xml, finds nothing here.
        settings.beginGroup("1.0/tagpaths/" + pit.fileName() + "/1");
        settings.setValue("pitfilepath", pit.path());
        for (auto it = paths.constBegin(); it != paths.constEnd(); ++it)
            settings.setValue(it.key(), it.value());
        settings.endGroup();
        settings.sync();
    }
    // The window reads the settings when it is created, hence a new one after writing. paths must
    // not be empty, since firstKey is read.
    newWindow();
    QCOMPARE(WzMainWindowProbe::tagPaths(win, pitPath).value(paths.firstKey(), "(none)"),
             paths.first());
}

void tst_windowgrid::choosePit(const QString &path, ModalAnswerer &answerer)
{
    // The answer is queued before the click because the modal dialog opens inside the click. An
    // empty path cancels it.
    answerer.answerFile(path);
    QTest::mouseClick(form<QToolButton>("PITtoolButton"), Qt::LeftButton);
    // New row widgets are shown from the event loop; a click needs them laid out.
    QCoreApplication::processEvents();
}

void tst_windowgrid::pickImage(const QString &tag, const QString &path, ModalAnswerer &answerer)
{
    // The probe's row map is keyed by tag; a missing tag gives null.
    const ImageRow *row = WzMainWindowProbe::imageRows(win).value(tag, nullptr);
    QVERIFY(row);
    answerer.answerFile(path);
    QTest::mouseClick(row->button, Qt::LeftButton);
}

QCheckBox *tst_windowgrid::rowBox(const QString &tag) const
{
    const ImageRow *row = WzMainWindowProbe::imageRows(win).value(tag, nullptr);
    return row ? row->checkBox : nullptr;
}

// The Select All box stands in the grid row after the last tag.
QCheckBox *tst_windowgrid::selectAll() const
{
    // The row index equals the number of tag rows: with three tags, Select All's box is at (3, 0).
    QLayoutItem *item = grid()->itemAtPosition(WzMainWindowProbe::imageRows(win).size(), 0);
    return item ? qobject_cast<QCheckBox *>(item->widget()) : nullptr;
}

QStringList tst_windowgrid::logLines() const
{
    const QString text = form<QTextBrowser>("logTextBrowser")->toPlainText();
    // An empty log gives an empty list rather than one empty line.
    return text.isEmpty() ? QStringList() : text.split('\n');
}

QColor tst_windowgrid::lastLogColor() const
{
    const QTextBlock block = form<QTextBrowser>("logTextBrowser")->document()->lastBlock();
    // The colour of the first fragment of the last block, which is the colour of the last log
    // line.
    return block.begin().fragment().charFormat().foreground().color();
}

GridWidgets tst_windowgrid::gridWidgets() const
{
    GridWidgets watched;
    QGridLayout *layout = grid();
    // Only widget items count, spacers do not: a tag row gives three and the Select All row two.
    // Three tags give 3 × 3 + 2 = 11.
    for (int i = 0; i < layout->count(); ++i) {
        if (QWidget *w = layout->itemAt(i)->widget())
            watched.widgets << w;
    }
    return watched;
}

void tst_windowgrid::rowOrderByTag_data()
{
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QStringList>("rows");
    // Code-unit order puts upper case first: "B" < "C" < "a".
    QTest::newRow("upper case first") << QStringList{"B", "a", "C"} << QStringList{"B", "C", "a"};
    // '1' sorts before '9', so "A10" comes before "A9"; upper case again precedes "app".
    QTest::newRow("code units, not numbers") << QStringList{"app", "A9", "PIT", "A10", "BOOT"}
                                             << QStringList{"A10", "A9", "BOOT", "PIT", "app"};
    QTest::newRow("one tag") << QStringList{"kernel"} << QStringList{"kernel"};
}

void tst_windowgrid::rowOrderByTag()
{
    QFETCH(QStringList, tags);
    QFETCH(QStringList, rows);
    ModalAnswerer answerer;
    choosePit(writePit("order/pit.xml", tags), answerer);

    QCOMPARE(WzMainWindowProbe::imageRows(win).keys(), rows);
    QStringList shown;
    // Column 2 holds the button that carries the tag; its row in the probe must be the same
    // button.
    for (int r = 0; r < rows.size(); ++r) {
        QLayoutItem *item = grid()->itemAtPosition(r, 2);
        QVERIFY(item);
        auto *button = qobject_cast<QToolButton *>(item->widget());
        QVERIFY(button);
        shown << button->text();
        QCOMPARE(WzMainWindowProbe::imageRows(win).value(button->text())->button, button);
    }
    QCOMPARE(shown, rows);

    const int n = rows.size();
    QVERIFY(selectAll());
    auto *label = qobject_cast<QLabel *>(grid()->itemAtPosition(n, 2)->widget());
    QVERIFY(label);
    QCOMPARE(label->text(), QString("Select All"));
    // No item lies below Select All, so the grid ends there.
    QVERIFY(!grid()->itemAtPosition(n + 1, 0));
    // Five cells per tag row plus three for Select All: three tags give 18.
    QCOMPARE(grid()->count(), 5 * n + 3);
}

void tst_windowgrid::gridCells()
{
    ModalAnswerer answerer;
    choosePit(writePit("cells/pit.xml", {"B", "a", "C"}), answerer);
    const QStringList order{"B", "C", "a"};
    QGridLayout *layout = grid();
    // The rows live in the files group, inside its scroll area.
    QWidget *group = form<QWidget>("downloadFilesScrollAreaContents");
    // The rows' parent lies inside the files group box, under its scroll area.
    QVERIFY(form<QGroupBox>("downloadFilesGroupBox")->isAncestorOf(group));
    QCOMPARE(layout->parentWidget(), group);
    // 5 × 3 + 3 = 18 for the three tags.
    QCOMPARE(layout->count(), 18);

    // Every cell spans one row and one column and keeps the default alignment.
    for (int i = 0; i < layout->count(); ++i) {
        int r, c, rowSpan, columnSpan;
        layout->getItemPosition(i, &r, &c, &rowSpan, &columnSpan);
        QCOMPARE(rowSpan, 1);
        QCOMPARE(columnSpan, 1);
        QCOMPARE(layout->itemAt(i)->alignment(), Qt::Alignment());
    }

    // Both spacer columns hold a fixed-width 13 × 19 spacer.
    auto checkSpacer = [&](int r, int c) {
        QLayoutItem *item = layout->itemAtPosition(r, c);
        QVERIFY(item);
        QSpacerItem *spacer = item->spacerItem();
        QVERIFY(spacer);
        QCOMPARE(spacer->sizeHint(), QSize(13, 19));
        QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    };

    const QMap<QString, ImageRow *> &rows = WzMainWindowProbe::imageRows(win);
    for (int r = 0; r < order.size(); ++r) {
        const ImageRow *row = rows.value(order.at(r));
        QVERIFY(row);
        QCOMPARE(row->tag, order.at(r));

        QCOMPARE(layout->itemAtPosition(r, 0)->widget(), row->checkBox);
        QVERIFY(row->checkBox->text().isEmpty());
        QCOMPARE(row->checkBox->parentWidget(), group);

        checkSpacer(r, 1);
        QCOMPARE(layout->itemAtPosition(r, 1)->spacerItem(), row->spacer1);

        QCOMPARE(layout->itemAtPosition(r, 2)->widget(), row->button);
        QCOMPARE(row->button->text(), order.at(r));
        QCOMPARE(row->button->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(row->button->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(row->button->sizePolicy().horizontalStretch(), 0);
        QCOMPARE(row->button->sizePolicy().verticalStretch(), 0);
        QCOMPARE(row->button->parentWidget(), group);

        checkSpacer(r, 3);
        QCOMPARE(layout->itemAtPosition(r, 3)->spacerItem(), row->spacer2);
        // Each row has two separate spacer items, one per spacer column.
        QVERIFY(row->spacer1 != row->spacer2);

        QCOMPARE(layout->itemAtPosition(r, 4)->widget(), row->pathEdit);
        // The path edit only shows the chosen path; it cannot be typed into.
        QVERIFY(row->pathEdit->isReadOnly());
        QVERIFY(row->pathEdit->text().isEmpty());
        QCOMPARE(row->pathEdit->parentWidget(), group);
    }

    QCheckBox *all = selectAll();
    QVERIFY(all);
    QVERIFY(all->text().isEmpty());
    QCOMPARE(all->parentWidget(), group);
    // The Select All row has the same spacer in column 1, its label in column 2, and nothing in
    // columns 3 and 4.
    checkSpacer(3, 1);
    auto *label = qobject_cast<QLabel *>(layout->itemAtPosition(3, 2)->widget());
    QVERIFY(label);
    QCOMPARE(label->text(), QString("Select All"));
    QCOMPARE(label->parentWidget(), group);
    QVERIFY(!layout->itemAtPosition(3, 3));
    QVERIFY(!layout->itemAtPosition(3, 4));
}

void tst_windowgrid::statesAfterBuild_data()
{
    // rememberForThisPit says whether the paths are stored under the chosen PIT file's name or
    // under another file's name.
    QTest::addColumn<bool>("rememberForThisPit");
    QTest::addColumn<PathTable>("remembered");
    QTest::addColumn<QString>("rowWithPath");

    QTest::newRow("nothing remembered") << false << PathTable() << QString();
    QTest::newRow("paths of another PIT file")
            << false << PathTable{{"A", "/elsewhere/a.bin"}} << QString();
    QTest::newRow("one remembered path")
            << true << PathTable{{"B", "/remembered/b.bin"}} << QString("B");
    // A remembered tag that the table lacks gives no row a path, so every box stays disabled.
    QTest::newRow("remembered tag not in the table")
            << true << PathTable{{"Z", "/remembered/z.bin"}} << QString();
}

void tst_windowgrid::statesAfterBuild()
{
    QFETCH(bool, rememberForThisPit);
    QFETCH(PathTable, remembered);
    QFETCH(QString, rowWithPath);
    const QString pit = writePit("states/pit.xml", {"A", "B", "C"});
    // rememberPaths opens a new window, so it must come before the PIT choice.
    if (!remembered.isEmpty())
        rememberPaths(rememberForThisPit ? pit : writePit("states/other.xml", {"A"}), remembered);

    ModalAnswerer answerer;
    choosePit(pit, answerer);
    QCOMPARE(WzMainWindowProbe::imageRows(win).size(), 3);
    for (const ImageRow *row : WzMainWindowProbe::imageRows(win)) {
        const bool hasPath = row->tag == rowWithPath;
        QCOMPARE(row->pathEdit->text(), hasPath ? remembered.value(row->tag) : QString());
        // A row's box is enabled exactly when it has a path; a new table leaves every box
        // unticked.
        QCOMPARE(row->checkBox->isEnabled(), hasPath);
        QVERIFY(!row->checkBox->isChecked());
    }
    QVERIFY(selectAll());
    QCOMPARE(selectAll()->isEnabled(), !rowWithPath.isEmpty());
    QVERIFY(!selectAll()->isChecked());
    // Only the PIT dialog was seen.
    QCOMPARE(answerer.seen.size(), 1);
}

void tst_windowgrid::imagePick_data()
{
    QTest::addColumn<PathTable>("remembered");
    QTest::addColumn<bool>("selectAllTicked");

    // The picked row is then the only enabled one, so Select All becomes ticked as well.
    QTest::newRow("only enabled row") << PathTable() << true;
    // The remembered row A is enabled but unticked, so Select All stays unticked.
    QTest::newRow("beside an unticked remembered row")
            << PathTable{{"A", "/remembered/a.bin"}} << false;
}

void tst_windowgrid::imagePick()
{
    QFETCH(PathTable, remembered);
    QFETCH(bool, selectAllTicked);
    const QString pit = writePit("pick/pit.xml", {"A", "B", "C"});
    if (!remembered.isEmpty())
        rememberPaths(pit, remembered);

    ModalAnswerer answerer;
    FileDialogWatcher watcher;
    choosePit(pit, answerer);
    pickImage("B", imageB, answerer);

    // Entry 1 is the image dialog, opened in the PIT file's folder and parented to the window.
    QCOMPARE(answerer.seen.size(), 2);
    QCOMPARE(answerer.seen.at(1).title, QString("Open Image File"));
    QCOMPARE(answerer.seen.at(1).text, QFileInfo(pit).absolutePath());
    QCOMPARE(watcher.filters.value(1), QString("Image files (*.*)"));
    QCOMPARE(watcher.parents.value(1), win);

    const ImageRow *row = WzMainWindowProbe::imageRows(win).value("B");
    QCOMPARE(row->pathEdit->text(), imageB);
    QVERIFY(row->checkBox->isEnabled());
    QVERIFY(row->checkBox->isChecked());
    QVERIFY(!rowBox("C")->isEnabled());
    QVERIFY(!rowBox("C")->isChecked());
    QCOMPARE(rowBox("A")->isEnabled(), !remembered.isEmpty());
    QVERIFY(!rowBox("A")->isChecked());
    QVERIFY(selectAll()->isEnabled());
    QCOMPARE(selectAll()->isChecked(), selectAllTicked);
    // The start folder of the next image dialog follows the image just picked.
    QCOMPARE(WzMainWindowProbe::imagesDir(win), QFileInfo(imageB).absolutePath());
}

void tst_windowgrid::selectAllTicksRowsWithPath()
{
    ModalAnswerer answerer;
    choosePit(writePit("all/pit.xml", {"A", "B", "C"}), answerer);
    pickImage("A", imageA, answerer);
    pickImage("C", otherFolderImage, answerer);
    // Picking A and C ticks both; B has no path, so every enabled row is ticked.
    QVERIFY(selectAll()->isChecked());

    QTest::mouseClick(selectAll(), Qt::LeftButton);
    QVERIFY(!selectAll()->isChecked());
    QVERIFY(!rowBox("A")->isChecked());
    QVERIFY(!rowBox("C")->isChecked());
    QVERIFY(!rowBox("B")->isChecked());
    // Select All skips B both ways, since it has no path.
    QVERIFY(!rowBox("B")->isEnabled());

    QTest::mouseClick(selectAll(), Qt::LeftButton);
    QVERIFY(selectAll()->isChecked());
    QVERIFY(rowBox("A")->isChecked());
    QVERIFY(rowBox("C")->isChecked());
    QVERIFY(!rowBox("B")->isChecked());
    QVERIFY(!rowBox("B")->isEnabled());
    QVERIFY(selectAll()->isEnabled());
    // The PIT dialog and two image dialogs, and no box.
    QCOMPARE(answerer.seen.size(), 3);
}

void tst_windowgrid::disabledRowsKeepTheirStateUnderSelectAll()
{
    ModalAnswerer answerer;
    choosePit(writePit("disabled/pit.xml", {"A", "B"}), answerer);
    QVERIFY(!selectAll()->isEnabled());

    // The signal can still come while the box is disabled; rows without a path are skipped.
    emit selectAll()->clicked(true);
    QVERIFY(!rowBox("A")->isChecked());
    QVERIFY(!rowBox("B")->isChecked());
    QVERIFY(!rowBox("A")->isEnabled());
    QVERIFY(!rowBox("B")->isEnabled());
    // No box was raised for the rows without a path.
    QCOMPARE(answerer.seen.size(), 1);
}

void tst_windowgrid::untickOneOfSeveral()
{
    ModalAnswerer answerer;
    choosePit(writePit("several/pit.xml", {"A", "B", "C"}), answerer);
    pickImage("A", imageA, answerer);
    pickImage("B", imageB, answerer);
    QVERIFY(selectAll()->isChecked());

    QTest::mouseClick(rowBox("A"), Qt::LeftButton);
    QVERIFY(!rowBox("A")->isChecked());
    QVERIFY(rowBox("B")->isChecked());
    QVERIFY(selectAll()->isEnabled());
    // One enabled row unticked unticks Select All; ticking it again brings Select All back.
    QVERIFY(!selectAll()->isChecked());

    QTest::mouseClick(rowBox("A"), Qt::LeftButton);
    QVERIFY(rowBox("A")->isChecked());
    QVERIFY(selectAll()->isChecked());
    QCOMPARE(answerer.seen.size(), 3);
}

void tst_windowgrid::rowBoxClick_data()
{
    QTest::addColumn<QString>("rememberedPath");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("ticked");

    // A remembered empty path still enables the row's box, but a click warns and leaves it
    // unticked.
    QTest::newRow("remembered empty path")
            << QString() << QStringList{"warning|Orvanta|Select the Image File."} << false;
    QTest::newRow("remembered path") << QString("/remembered/a.bin") << QStringList() << true;
}

void tst_windowgrid::rowBoxClick()
{
    QFETCH(QString, rememberedPath);
    QFETCH(QStringList, boxes);
    QFETCH(bool, ticked);
    const QString pit = writePit("rowbox/pit.xml", {"A", "B"});
    rememberPaths(pit, PathTable{{"A", rememberedPath}});

    ModalAnswerer answerer;
    choosePit(pit, answerer);
    QVERIFY(rowBox("A")->isEnabled());
    QVERIFY(!rowBox("A")->isChecked());

    QTest::mouseClick(rowBox("A"), Qt::LeftButton);
    // mid(1) skips the PIT dialog; summaries read kind|title|text.
    QCOMPARE(answerer.summary().mid(1), boxes);
    if (!boxes.isEmpty())
        QCOMPARE(answerer.seen.at(1).buttons, QStringList{"OK"});
    QCOMPARE(rowBox("A")->isChecked(), ticked);
    QVERIFY(selectAll()->isEnabled());
    QCOMPARE(selectAll()->isChecked(), ticked);
}

void tst_windowgrid::rowBoxSignalWithoutPath()
{
    ModalAnswerer answerer;
    choosePit(writePit("nopath/pit.xml", {"A", "B"}), answerer);

    // The signal can come while the box is disabled; with no box counting, Select All keeps its
    // state.
    emit rowBox("A")->clicked(true);
    QCOMPARE(answerer.summary().mid(1), QStringList{"warning|Orvanta|Select the Image File."});
    QVERIFY(!rowBox("A")->isChecked());
    QVERIFY(!rowBox("A")->isEnabled());
    QVERIFY(!selectAll()->isEnabled());
    QVERIFY(!selectAll()->isChecked());
}

void tst_windowgrid::saveRestore_data()
{
    QTest::addColumn<bool>("saveRestore");
    QTest::newRow("checked") << true;
    QTest::newRow("unchecked") << false;
}

void tst_windowgrid::saveRestore()
{
    QFETCH(bool, saveRestore);
    QAction *action = form<QAction>("actionSave_Restore");
    // In fresh settings remembering starts on; triggering the action turns it off.
    QVERIFY(action->isChecked());
    if (!saveRestore)
        action->trigger();
    QCOMPARE(action->isChecked(), saveRestore);

    const QString pit = writePit("save/pit.xml", {"A", "B", "C"});
    ModalAnswerer answerer;
    choosePit(pit, answerer);
    // The PIT file is recorded only after its first image is picked.
    QVERIFY(WzMainWindowProbe::rememberedPitFiles(win).isEmpty());

    pickImage("A", imageA, answerer);
    const PathTable afterFirst = saveRestore ? PathTable({{"A", imageA}}) : PathTable();
    QCOMPARE(WzMainWindowProbe::tagPaths(win, pit), afterFirst);

    pickImage("B", imageB, answerer);
    // Picking A again replaces its path, so afterAll holds c.img for A.
    pickImage("A", otherFolderImage, answerer);
    const PathTable afterAll =
            saveRestore ? PathTable{{"A", otherFolderImage}, {"B", imageB}} : PathTable();
    QCOMPARE(WzMainWindowProbe::tagPaths(win, pit), afterAll);
    QCOMPARE(WzMainWindowProbe::rememberedPitFiles(win),
             saveRestore ? QStringList{pit} : QStringList());
    QCOMPARE(rowBox("A")->isChecked(), true);
    QCOMPARE(WzMainWindowProbe::imageRows(win).value("A")->pathEdit->text(), otherFolderImage);
}

void tst_windowgrid::resets_data()
{
    QTest::addColumn<bool>("button");
    QTest::addColumn<bool>("pathsComeBack");
    // The button forgets the current PIT file's paths and the action keeps them. The other PIT
    // file's paths stay in both cases.
    QTest::newRow("Reset button") << true << false;
    QTest::newRow("Reset action") << false << true;
}

void tst_windowgrid::resets()
{
    QFETCH(bool, button);
    QFETCH(bool, pathsComeBack);
    const QString pit = writePit("reset/pit.xml", {"A", "B"});
    const QString otherPit = writePit("reset/other.xml", {"A"});
    ModalAnswerer answerer;
    // otherPit's A gets imageB, so a reset that wipes paths too widely would show here.
    choosePit(otherPit, answerer);
    pickImage("A", imageB, answerer);
    choosePit(pit, answerer);
    pickImage("A", imageA, answerer);

    FlashImageHandler *handler = WzMainWindowProbe::imageHandler(win);
    const QString imagesDir = WzMainWindowProbe::imagesDir(win);
    const GridWidgets widgets = gridWidgets();
    // Two rows give 2 × 3 + 2 = 8 widgets.
    QCOMPARE(widgets.widgets.size(), 8);
    // Status, write protect and progress are set so the reset has something to clear.
    win->statusBar()->showMessage("Started...");
    form<QCheckBox>("writeProtect")->setChecked(true);
    form<QProgressBar>("progressBar")->setValue(50);
    QVERIFY(!logLines().isEmpty());

    if (button)
        QTest::mouseClick(form<QPushButton>("resetPushButton"), Qt::LeftButton);
    else
        form<QAction>("actionReset")->trigger();

    QVERIFY(logLines().isEmpty());
    QCOMPARE(form<QProgressBar>("progressBar")->value(), -1);
    QVERIFY(!form<QGroupBox>("downloadFilesGroupBox")->isEnabled());
    QVERIFY(WzMainWindowProbe::pitFilePath(win).isEmpty());
    QVERIFY(form<QLineEdit>("PITlineEdit")->text().isEmpty());
    QVERIFY(WzMainWindowProbe::imageRows(win).isEmpty());
    QCOMPARE(grid()->count(), 0);
    QVERIFY(widgets.allGone());
    QVERIFY(!form<QCheckBox>("writeProtect")->isChecked());
    QVERIFY(win->statusBar()->currentMessage().isEmpty());
    // The reset keeps the same image handler and the image folder.
    QCOMPARE(WzMainWindowProbe::imageHandler(win), handler);
    QCOMPARE(WzMainWindowProbe::imagesDir(win), imagesDir);
    QCOMPARE(WzMainWindowProbe::tagPaths(win, pit),
             pathsComeBack ? PathTable({{"A", imageA}}) : PathTable());
    QCOMPARE(WzMainWindowProbe::tagPaths(win, otherPit), PathTable({{"A", imageB}}));

    choosePit(pit, answerer);
    QVERIFY(form<QGroupBox>("downloadFilesGroupBox")->isEnabled());
    const ImageRow *row = WzMainWindowProbe::imageRows(win).value("A");
    QVERIFY(row);
    QCOMPARE(row->pathEdit->text(), pathsComeBack ? imageA : QString());
    QCOMPARE(row->checkBox->isEnabled(), pathsComeBack);
    QVERIFY(!row->checkBox->isChecked());
    QCOMPARE(selectAll()->isEnabled(), pathsComeBack);
    QVERIFY(!selectAll()->isChecked());
    // Three PIT dialogs and two image dialogs: 5.
    QCOMPARE(answerer.summary().size(), 5);
}

void tst_windowgrid::pitWithoutEntries_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("another PIT file") << false;
    QTest::newRow("reset") << true;
}

void tst_windowgrid::pitWithoutEntries()
{
    QFETCH(bool, reset);
    ModalAnswerer answerer;
    choosePit(writeInput("empty/pit.xml", "<PIT></PIT>"), answerer);

    // An empty table still generates PIT.bin.
    QCOMPARE(logLines().value(logLines().size() - 1), QString("PIT binary file generated ..."));
    QVERIFY(WzMainWindowProbe::imageRows(win).isEmpty());
    // Only the Select All row remains: three items, from row 0.
    QCOMPARE(grid()->count(), 3);
    QCheckBox *all = selectAll();
    QVERIFY(all);
    QVERIFY(!all->isEnabled());
    QVERIFY(!all->isChecked());
    QVERIFY(grid()->itemAtPosition(0, 1)->spacerItem());
    auto *label = qobject_cast<QLabel *>(grid()->itemAtPosition(0, 2)->widget());
    QVERIFY(label);
    QCOMPARE(label->text(), QString("Select All"));

    const GridWidgets widgets = gridWidgets();
    if (reset) {
        form<QAction>("actionReset")->trigger();
        QCOMPARE(grid()->count(), 0);
    } else {
        choosePit(writePit("empty/other.xml", {"X"}), answerer);
        // One tag gives 5 × 1 + 3 = 8 items.
        QCOMPARE(grid()->count(), 8);
        QCOMPARE(WzMainWindowProbe::imageRows(win).keys(), QStringList{"X"});
        QVERIFY(selectAll());
    }
    QVERIFY(widgets.allGone());
}

void tst_windowgrid::failedPitChoice_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QStringList>("handlerTags");

    // An empty path cancels the dialog.
    QTest::newRow("cancelled") << QString() << QString("Failed to open the pit XML")
                               << QStringList();
    QTest::newRow("no XML") << QString("<PIT><FILE")
                            << QString("Failed to load pit XML file file for reading: '<path>'")
                            << QStringList();
    // The handler keeps the tags read before the duplicate, keyed in sorted order: X and Y.
    QTest::newRow("repeated tag")
            << QString("<PIT><FILE tag=\"X\"/><FILE tag=\"Y\"/><FILE tag=\"X\"/></PIT>")
            << QString("Found multiple entires with same tag name 'X' in the pit XML.")
            << QStringList{"X", "Y"};
}

void tst_windowgrid::failedPitChoice()
{
    QFETCH(QString, xml);
    QFETCH(QString, logLine);
    QFETCH(QStringList, handlerTags);
    const QString pit = writePit("failed/pit.xml", {"A", "B"});
    ModalAnswerer answerer;
    choosePit(pit, answerer);
    pickImage("A", imageA, answerer);
    const GridWidgets widgets = gridWidgets();
    const int logSize = logLines().size();
    const QString imagesDir = WzMainWindowProbe::imagesDir(win);

    const QString badPit = xml.isEmpty() ? QString() : writeInput("bad/pit.xml", xml.toUtf8());
    choosePit(badPit, answerer);

    // The PIT dialog, the image dialog and the failed PIT dialog.
    QCOMPARE(answerer.seen.size(), 3);
    QCOMPARE(answerer.seen.at(2).title, QString("Open PIT File"));
    // The line edit and the stored path show the failed choice, even an empty one.
    QCOMPARE(form<QLineEdit>("PITlineEdit")->text(), badPit);
    QCOMPARE(WzMainWindowProbe::pitFilePath(win), badPit);
    QCOMPARE(logLines().mid(logSize), QStringList{QString(logLine).replace("<path>", badPit)});
    QCOMPARE(lastLogColor(), QColor("red"));
    QCOMPARE(WzMainWindowProbe::imageHandler(win)->pitTags().keys(), handlerTags);

    // No rows of the earlier table stay over a handler that lacks them: the grid is as a reset
    // leaves it.
    QVERIFY(widgets.allGone());
    QCOMPARE(grid()->count(), 0);
    QVERIFY(WzMainWindowProbe::imageRows(win).isEmpty());
    QVERIFY(!form<QGroupBox>("downloadFilesGroupBox")->isEnabled());
    QCOMPARE(WzMainWindowProbe::imagesDir(win), imagesDir);
    QCOMPARE(WzMainWindowProbe::tagPaths(win, pit), PathTable({{"A", imageA}}));
    // Without a table the window holds no lock: a run of the command line may start.
    {
        // acquire succeeds only if the window holds no lock.
        AppFolderLock otherRun;
        QVERIFY(otherRun.acquire());
    }

    // The good table again: its rows come back, with the remembered path.
    choosePit(pit, answerer);
    QCOMPARE(WzMainWindowProbe::imageRows(win).keys(), QStringList({"A", "B"}));
    QCOMPARE(WzMainWindowProbe::imageRows(win).value("A")->pathEdit->text(), imageA);
    QVERIFY(form<QGroupBox>("downloadFilesGroupBox")->isEnabled());
}

void tst_windowgrid::pitNotARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    // /dev/zero never reaches end of file.
    QTest::newRow("character device") << "device";
}

// Opening a FIFO blocks until a writer comes, a device may never end: on the main thread either
// would freeze the window. Such a choice is refused unopened, as a PIT file that cannot be
// opened is.
void tst_windowgrid::pitNotARegularFile()
{
    QFETCH(QString, kind);
    const QString pit = writePit("irregular/pit.xml", {"A", "B"});
    ModalAnswerer answerer;
    choosePit(pit, answerer);
    pickImage("A", imageA, answerer);
    const int logSize = logLines().size();

    QString chosen = "/dev/zero";
    if (kind == "fifo") {
        chosen = inputs.path() + "/irregular/fifo.xml";
        // A FIFO with mode 0600 in place of an XML file.
        QVERIFY(::mkfifo(QFile::encodeName(chosen).constData(), 0600) == 0);
    }
    // A writer that comes only when the FIFO is opened for reading: by the window, or by the test
    // itself once the choice is over.
    std::atomic<bool> released{false};
    std::atomic<bool> openedByWindow{false};
    std::thread writer;
    if (kind == "fifo") {
        // Opening a FIFO for writing blocks until a reader opens it. If the window opened it while
        // released is still false, the writer records that.
        writer = std::thread([&] {
            const int fd = ::open(QFile::encodeName(chosen).constData(), O_WRONLY);
            openedByWindow = !released;
            if (fd >= 0)
                ::close(fd);
        });
    }

    choosePit(chosen, answerer);

    if (kind == "fifo") {
        // released is set before the test opens its own reader, so that open unblocks the writer
        // with openedByWindow false. O_NONBLOCK keeps the test's open from waiting.
        released = true;
        const int reader = ::open(QFile::encodeName(chosen).constData(), O_RDONLY | O_NONBLOCK);
        writer.join();
        ::close(reader);
        QVERIFY(!openedByWindow);
    }
    QCOMPARE(form<QLineEdit>("PITlineEdit")->text(), chosen);
    // Refused with the same line as a PIT file that cannot be opened.
    QCOMPARE(logLines().mid(logSize), QStringList{"Failed to open the pit XML"});
    QCOMPARE(lastLogColor(), QColor("red"));
    QVERIFY(WzMainWindowProbe::imageHandler(win)->pitTags().isEmpty());
    QVERIFY(WzMainWindowProbe::imageRows(win).isEmpty());
    QCOMPARE(grid()->count(), 0);
    QVERIFY(!form<QGroupBox>("downloadFilesGroupBox")->isEnabled());
    // A choice that loads no table holds no lock.
    {
        AppFolderLock otherRun;
        QVERIFY(otherRun.acquire());
    }

    // The window still answers: the good table again.
    choosePit(pit, answerer);
    QCOMPARE(WzMainWindowProbe::imageRows(win).keys(), QStringList({"A", "B"}));
    QCOMPARE(WzMainWindowProbe::imageRows(win).value("A")->pathEdit->text(), imageA);
}

// Another run of this installation holds the folder: the PIT choice is refused before anything
// is written and the window stays as it was. The first choice takes the folder for the window.
void tst_windowgrid::pitChoiceWhileFolderIsInUse()
{
    const QString pit = writePit("locked/pit.xml", {"A", "B"});
    const QString pitBin = QCoreApplication::applicationDirPath() + "/workFiles/PIT.bin";
    // Removed first, so its absence below proves nothing was written.
    QFile::remove(pitBin);
    ModalAnswerer answerer;
    const QString refusal = "Another WZFlashTool run is using the folder '" +
            QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) +
            "'; wait for it to end.";
    {
        AppFolderLock otherRun;
        QVERIFY(otherRun.acquire());
        choosePit(pit, answerer);
        QCOMPARE(answerer.summary(), QStringList{"critical|Orvanta|" + refusal});
        QCOMPARE(logLines(), QStringList{refusal});
        QCOMPARE(lastLogColor(), QColor("red"));
        QCOMPARE(form<QLineEdit>("PITlineEdit")->text(), QString());
        // A refused choice creates no image handler.
        QVERIFY(!WzMainWindowProbe::imageHandler(win));
        QVERIFY(WzMainWindowProbe::imageRows(win).isEmpty());
        QVERIFY(!QFile::exists(pitBin));
    }

    // With the other run's block ended, the choice succeeds and PIT.bin is written.
    choosePit(pit, answerer);
    QCOMPARE(WzMainWindowProbe::imageRows(win).keys(), QStringList({"A", "B"}));
    QVERIFY(QFile::exists(pitBin));
    AppFolderLock laterRun;
    // Now the window holds the lock, and deleting the window frees it.
    QVERIFY(!laterRun.acquire());
    WzMainWindowProbe::deleteWindow();
    win = nullptr;
    QVERIFY(laterRun.acquire());
}

void tst_windowgrid::folderFreeWhileChoosing_data()
{
    // With chooseTable false the dialog is cancelled instead.
    QTest::addColumn<bool>("chooseTable"); // else the dialog is cancelled
    QTest::newRow("cancelled") << false;
    QTest::newRow("a table chosen") << true;
}

// The window holds the folder only while it has a table, not while the person chooses one: a run
// of the command line that starts meanwhile goes on, and the choice is refused after it.
void tst_windowgrid::folderFreeWhileChoosing()
{
    QFETCH(bool, chooseTable);
    const QString pit = writePit("choosing/pit.xml", {"A", "B"});
    ModalAnswerer answerer;
    choosePit(pit, answerer);
    {
        AppFolderLock beforeTheDialog;
        // After the first table the window holds the lock.
        QVERIFY(!beforeTheDialog.acquire());
    }
    const int logSize = logLines().size();
    const int seenSize = answerer.seen.size();

    AppFolderLock otherRun;
    bool takenMeanwhile = false;
    // While held, the answerer leaves the dialog to the poll below.
    answerer.hold(true);
    QTimer poll;
    // Every 10 ms this looks for the visible file dialog. Once found, the other run takes the
    // lock, then the dialog is cancelled or given the table's path.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        takenMeanwhile = otherRun.acquire();
        // The refusal's box is the answerer's again.
        answerer.hold(false);
        if (!chooseTable) {
            dialog->reject();
            return;
        }
        dialog->findChild<QLineEdit *>("fileNameEdit")->setText(pit);
        // Calls accept in place, as pressing Open would.
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
    poll.start(10);
    QTest::mouseClick(form<QToolButton>("PITtoolButton"), Qt::LeftButton);
    QCoreApplication::processEvents();

    // The lock was free while the dialog was open.
    QVERIFY(takenMeanwhile);
    QVERIFY(otherRun.isHeld());
    const QString refusal = "Another WZFlashTool run is using the folder '" +
            QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) +
            "'; wait for it to end.";
    // Only a chosen table meets the refusal box; a cancel just logs that the PIT XML failed to
    // open.
    QCOMPARE(answerer.summary().mid(seenSize),
             chooseTable ? QStringList{"critical|Orvanta|" + refusal} : QStringList());
    QCOMPARE(logLines().mid(logSize),
             QStringList{chooseTable ? refusal : QString("Failed to open the pit XML")});
    QCOMPARE(lastLogColor(), QColor("red"));
    QCOMPARE(form<QLineEdit>("PITlineEdit")->text(), chooseTable ? pit : QString());
    QVERIFY(WzMainWindowProbe::imageRows(win).isEmpty());
    QVERIFY(!form<QGroupBox>("downloadFilesGroupBox")->isEnabled());

    // Once that run has ended the table may be chosen again, and the window holds the folder.
    otherRun.release();
    choosePit(pit, answerer);
    QCOMPARE(WzMainWindowProbe::imageRows(win).keys(), QStringList({"A", "B"}));
    // The window holds the lock again.
    QVERIFY(!otherRun.acquire());
}

void tst_windowgrid::lockNotARegularFile_data()
{
    QTest::addColumn<QString>("name");
    // The lock file and its removal lock are each tried as a FIFO.
    QTest::newRow("the lock a FIFO") << "WZFlashTool.lock";
    QTest::newRow("its removal lock a FIFO") << "WZFlashTool.lock.rmlock";
}

// The lock is read to find its owner: a FIFO in its place would freeze the window. It is refused
// by name, unopened, in the log and in a box, and the window goes on answering.
void tst_windowgrid::lockNotARegularFile()
{
    QFETCH(QString, name);
    const QString path = QCoreApplication::applicationDirPath() + "/" + name;
    const QString pit = writePit("fifolock/pit.xml", {"A"});
    const QString refusal = "Unable to take the lock file '" + QDir::toNativeSeparators(path) +
            "': it is not a regular file. Remove it and start again.";
    ModalAnswerer answerer;
    {
        // A FIFO is put in place of the file, and it must stay unopened through the choice.
        wztest::FifoWatch fifo(path);
        QVERIFY(fifo.isValid());
        choosePit(pit, answerer);
        QVERIFY(!fifo.wasOpened());
    }
    QCOMPARE(answerer.summary(), QStringList{"critical|Orvanta|" + refusal});
    QCOMPARE(logLines(), QStringList{refusal});
    QCOMPARE(lastLogColor(), QColor("red"));
    QVERIFY(WzMainWindowProbe::imageRows(win).isEmpty());

    // With the FIFO gone, the table loads.
    choosePit(pit, answerer);
    QCOMPARE(WzMainWindowProbe::imageRows(win).keys(), QStringList{"A"});
}

// The refusal names the application folder, whose name may read as markup: the box shows it as
// the log does. The folder of this test is not such a one, so the case runs in a copy of this
// executable in a folder named so.
void tst_windowgrid::refusalShowsTheFolderAsWritten()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    // Only the copy in a folder named mk<b>x runs the check itself; here the case copies the
    // executable and runs this one case in it.
    if (!appDir.endsWith("/mk<b>x")) {
        const QString folder = inputs.path() + "/mk<b>x";
        const QString copy =
                folder + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(copy, {"refusalShowsTheFolderAsWritten"});
        QVERIFY(run.waitForFinished(60000));
        QByteArray output;
        // QWARN lines are dropped from the failure message, which keeps the rest readable.
        for (const QByteArray &line : run.readAll().split('\n')) {
            if (!line.startsWith("QWARN"))
                output += line + "\n";
        }
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
                 output.constData());
        // The exit code alone could pass with the case skipped, so the PASS line is required too.
        QVERIFY2(output.contains("PASS   : tst_windowgrid::refusalShowsTheFolderAsWritten()"),
                 output.constData());
        return;
    }

    const QString refusal = "Another WZFlashTool run is using the folder '" +
            QDir::toNativeSeparators(appDir) + "'; wait for it to end.";
    ModalAnswerer answerer;
    AppFolderLock otherRun;
    QVERIFY(otherRun.acquire());
    choosePit(writePit("markup/pit.xml", {"A"}), answerer);
    QCOMPARE(answerer.summary(), QStringList{"critical|Orvanta|" + refusal});
    // The answerer saw the box text shown as written, not read as markup.
    QVERIFY(answerer.seen.first().asWritten);
    QCOMPARE(logLines(), QStringList{refusal});
}

// A tag with an ampersand reads as written, not as a mnemonic that makes it look like another.
void tst_windowgrid::ampersandInTag()
{
    // "&amp;" in the XML becomes the tag A&B.
    const QString pit = writePit("amp/pit.xml", {"A&amp;B", "AB"});
    ModalAnswerer answerer;
    choosePit(pit, answerer);
    QCOMPARE(WzMainWindowProbe::imageRows(win).keys(), QStringList({"A&B", "AB"}));

    QToolButton *button = WzMainWindowProbe::imageRows(win).value("A&B")->button;
    // The doubled ampersand shows as one "&" and gives no shortcut.
    QCOMPARE(button->text(), QString("A&&B"));
    QCOMPARE(QKeySequence::mnemonic(button->text()), QKeySequence());
    // The visible "&" makes the button wider than that of "AB".
    QVERIFY(button->sizeHint().width() >
            WzMainWindowProbe::imageRows(win).value("AB")->button->sizeHint().width());

    // Its dialog fills its own row.
    pickImage("A&B", imageA, answerer);
    QCOMPARE(WzMainWindowProbe::imageRows(win).value("A&B")->pathEdit->text(), imageA);
    QCOMPARE(WzMainWindowProbe::imageRows(win).value("AB")->pathEdit->text(), QString());
    QCOMPARE(WzMainWindowProbe::tagPaths(win, pit), PathTable({{"A&B", imageA}}));
}

// Tab goes from the PIT row through the image rows as they are shown, then Select All, then on
// to the controls below the grid; a second PIT choice puts its new rows in the same place.
void tst_windowgrid::rowsInTabOrder()
{
    ModalAnswerer answerer;
    // The second table rebuilds the rows, and its new rows must take the same place in the chain.
    for (const QStringList &tags : {QStringList{"B", "A"}, QStringList{"Z", "C", "M"}}) {
        choosePit(writePit("tab/pit.xml", tags), answerer);
        QList<QWidget *> expected;
        for (const ImageRow *row : WzMainWindowProbe::imageRows(win))
            expected << row->checkBox << row->button << row->pathEdit;
        expected << selectAll() << form<QWidget>("verifyCheckBox");

        QList<QWidget *> reached;
        QWidget *current = form<QWidget>("PITlineEdit");
        // Walks the focus chain from the PIT line edit, keeping only widgets that Tab stops at.
        while (reached.size() < expected.size()) {
            current = current->nextInFocusChain();
            if (current->focusPolicy() & Qt::TabFocus)
                reached << current;
        }
        QCOMPARE(reached, expected);
    }
}

void tst_windowgrid::tallTableScrolls_data()
{
    QTest::addColumn<int>("tags");
    QTest::newRow("24 partitions") << 24;
    QTest::newRow("400 partitions") << 400;
}

// However many rows, the window stays within the screen and the last row can be scrolled to.
void tst_windowgrid::tallTableScrolls()
{
    QFETCH(int, tags);
    QStringList names;
    // Zero-padded names such as T0007 keep the map order equal to the numbering.
    for (int i = 0; i < tags; ++i)
        names << QString("T%1").arg(i, 4, 10, QChar('0'));
    ModalAnswerer answerer;
    choosePit(writePit("tall/pit.xml", names), answerer);
    QCOMPARE(WzMainWindowProbe::imageRows(win).size(), tags);
    // Lets the layout settle before sizes are read.
    QCoreApplication::processEvents();

    const QRect screen = win->screen()->availableGeometry();
    QVERIFY2(win->frameGeometry().height() <= screen.height(),
             qPrintable(QString::number(win->frameGeometry().height())));
    auto *area = form<QScrollArea>("downloadFilesScrollArea");
    QCOMPARE(area->widget(), grid()->parentWidget());
    // A maximum above zero means the rows are taller than the viewport.
    QVERIFY(area->verticalScrollBar()->maximum() > 0);

    QLineEdit *last = WzMainWindowProbe::imageRows(win).last()->pathEdit;
    area->ensureWidgetVisible(last);
    // The last path edit's rectangle, mapped into the viewport, must lie wholly inside it.
    const QRect shown(last->mapTo(area->viewport(), QPoint()), last->size());
    QVERIFY(area->viewport()->rect().contains(shown));
}

// The frame is known only once the window is shown: whatever its height before, the shown window
// is fitted into the screen then.
void tst_windowgrid::fittedOnceShown()
{
    WzMainWindowProbe::deleteWindow();
    win = WzMainWindowProbe::freshWindow();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The window is made three screens tall before it is shown.
    win->resize(win->width(), screen.height() * 3);
    win->show();
    QVERIFY(QTest::qWaitForWindowExposed(win));
    // Fitting may come a few event-loop passes after exposure, hence the retry.
    QTRY_VERIFY2(win->frameGeometry().height() <= screen.height(),
                 qPrintable(QString::number(win->frameGeometry().height())));
}

void tst_windowgrid::cancelledImageDialog()
{
    const QString pit = writePit("cancel/pit.xml", {"A", "B"});
    ModalAnswerer answerer;
    choosePit(pit, answerer);
    pickImage("A", imageA, answerer);
    const QString imagesDir = WzMainWindowProbe::imagesDir(win);

    // An empty answer cancels each dialog.
    pickImage("A", QString(), answerer);
    pickImage("B", QString(), answerer);

    // The PIT dialog and three image dialogs.
    QCOMPARE(answerer.seen.size(), 4);
    QCOMPARE(answerer.seen.at(3).title, QString("Open Image File"));
    QCOMPARE(WzMainWindowProbe::imageRows(win).value("A")->pathEdit->text(), imageA);
    QVERIFY(rowBox("A")->isChecked());
    QVERIFY(rowBox("A")->isEnabled());
    QVERIFY(WzMainWindowProbe::imageRows(win).value("B")->pathEdit->text().isEmpty());
    QVERIFY(!rowBox("B")->isEnabled());
    QVERIFY(!rowBox("B")->isChecked());
    QVERIFY(selectAll()->isChecked());
    QCOMPARE(WzMainWindowProbe::imagesDir(win), imagesDir);
    QCOMPARE(WzMainWindowProbe::tagPaths(win, pit), PathTable({{"A", imageA}}));
    QCOMPARE(WzMainWindowProbe::rememberedPitFiles(win), QStringList{pit});
}

void tst_windowgrid::dialogStartFolders()
{
    const QString pit = writePit("folders/pits/pit.xml", {"A"});
    const QString pitFolder = QFileInfo(pit).absolutePath();
    const QString imageFolder = QFileInfo(otherFolderImage).absolutePath();
    ModalAnswerer answerer;
    FileDialogWatcher watcher;

    choosePit(pit, answerer);
    // The image folder starts as the PIT file's folder.
    QCOMPARE(WzMainWindowProbe::imagesDir(win), pitFolder);
    pickImage("A", QString(), answerer);
    pickImage("A", otherFolderImage, answerer);
    QCOMPARE(WzMainWindowProbe::imagesDir(win), imageFolder);
    pickImage("A", QString(), answerer);
    choosePit(QString(), answerer);

    QStringList seen;
    for (const ModalAnswerer::Seen &s : answerer.seen)
        seen << s.kind + "|" + s.title + "|" + s.text;
    // The first PIT dialog opens in the application folder. Image dialogs open in the current
    // image folder, and a successful pick moves that folder, so the next PIT dialog starts at the
    // last image's folder.
    QCOMPARE(seen,
             QStringList({"file dialog|Open PIT File|" + QCoreApplication::applicationDirPath(),
                          "file dialog|Open Image File|" + pitFolder,
                          "file dialog|Open Image File|" + pitFolder,
                          "file dialog|Open Image File|" + imageFolder,
                          "file dialog|Open PIT File|" + imageFolder}));
    // Indexes 0 and 4 are the two PIT dialogs.
    QCOMPARE(watcher.filters.value(0), QString("PIT files (*.xml)"));
    QCOMPARE(watcher.filters.value(4), QString("PIT files (*.xml)"));
    QCOMPARE(watcher.parents.value(0), win);
    // A cancelled PIT choice leaves the start folder where it was.
    QCOMPARE(WzMainWindowProbe::imagesDir(win), imageFolder);
}

void tst_windowgrid::pitChoiceAfterReset()
{
    ModalAnswerer answerer;
    choosePit(QString(), answerer);
    // A cancelled choice logs the failure.
    QCOMPARE(logLines(), QStringList{"Failed to open the pit XML"});
    form<QAction>("actionReset")->trigger();
    QVERIFY(!form<QGroupBox>("downloadFilesGroupBox")->isEnabled());
    form<QProgressBar>("progressBar")->setValue(50);
    const QString broken = writeInput("broken/pit.xml", "not xml");
    choosePit(broken, answerer);
    QCOMPARE(lastLogColor(), QColor("red"));
    // A failed PIT file leaves the progress bar as it was.
    QCOMPARE(form<QProgressBar>("progressBar")->value(), 50);

    const QString pit = writePit("afterreset/pit.xml", {"A"});
    choosePit(pit, answerer);
    // The reset cleared the first line, so only the broken file's line and the success remain.
    QCOMPARE(logLines(),
             QStringList({"Failed to load pit XML file file for reading: '" + broken + "'",
                          "PIT binary file generated ..."}));
    QCOMPARE(lastLogColor(), QColor("black"));
    // A good table sets the bar back to -1.
    QCOMPARE(form<QProgressBar>("progressBar")->value(), -1);
    QVERIFY(form<QGroupBox>("downloadFilesGroupBox")->isEnabled());
    QCOMPARE(form<QLineEdit>("PITlineEdit")->text(), pit);
    QCOMPARE(WzMainWindowProbe::pitFilePath(win), pit);
    QCOMPARE(WzMainWindowProbe::imageHandler(win)->pitTags().keys(), QStringList{"A"});
    // One line built from writePit's size and offset.
    QCOMPARE(wztest::readFile(QCoreApplication::applicationDirPath() + "/workFiles/PIT.bin"),
             QByteArray("A,0x1000,0x0\n"));
}

void tst_windowgrid::rebuildDestroysOldRows_data()
{
    QTest::addColumn<QString>("next");
    QTest::newRow("another PIT file") << "other";
    QTest::newRow("the same PIT file") << "same";
    QTest::newRow("Reset button") << "button";
}

void tst_windowgrid::rebuildDestroysOldRows()
{
    QFETCH(QString, next);
    const QString pit = writePit("rebuild/pit.xml", {"A", "B", "C"});
    ModalAnswerer answerer;
    choosePit(pit, answerer);
    pickImage("A", imageA, answerer);
    pickImage("B", imageB, answerer);
    const GridWidgets widgets = gridWidgets();
    // Three rows give 3 × 3 + 2 = 11 widgets.
    QCOMPARE(widgets.widgets.size(), 11);

    if (next == "other") {
        choosePit(writePit("rebuild/other.xml", {"B", "D"}), answerer);
        QCOMPARE(WzMainWindowProbe::imageRows(win).keys(), QStringList({"B", "D"}));
        // Two tags give 5 × 2 + 3 = 13 items.
        QCOMPARE(grid()->count(), 13);
        // Paths come back only through what is remembered for the PIT file chosen.
        QVERIFY(WzMainWindowProbe::imageRows(win).value("B")->pathEdit->text().isEmpty());
        QVERIFY(!selectAll()->isEnabled());
    } else if (next == "same") {
        choosePit(pit, answerer);
        // The same table rebuilds 18 new items; B's path comes back from the settings, but every
        // tick is cleared.
        QCOMPARE(grid()->count(), 18);
        QCOMPARE(WzMainWindowProbe::imageRows(win).value("B")->pathEdit->text(), imageB);
        QVERIFY(!rowBox("A")->isChecked());
        QVERIFY(!rowBox("B")->isChecked());
        QVERIFY(!selectAll()->isChecked());
        QVERIFY(selectAll()->isEnabled());
    } else {
        QTest::mouseClick(form<QPushButton>("resetPushButton"), Qt::LeftButton);
        QCOMPARE(grid()->count(), 0);
        QVERIFY(WzMainWindowProbe::imageRows(win).isEmpty());
    }
    QVERIFY(widgets.allGone());
}

void tst_windowgrid::dirOfFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");

    const QString images = QFileInfo(imageA).absolutePath();
    QTest::newRow("empty") << QString() << QString();
    // Missing files and folders give an empty result.
    QTest::newRow("nothing there") << images + "/missing.bin" << QString();
    QTest::newRow("missing folder") << inputs.path() + "/nowhere/a.bin" << QString();
    QTest::newRow("file") << imageA << images;
    // A folder gives its parent folder.
    QTest::newRow("folder") << images << inputs.path();
    // The ".." is resolved, so the path leads to the images folder.
    QTest::newRow("dotted path") << images + "/../images/a.bin" << images;
}

void tst_windowgrid::dirOfFile()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QCOMPARE(WzMainWindowProbe::dirOfFile(win, path), folder);
}

void tst_windowgrid::pitCheckBox_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("withPit");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("tickedAfter");

    // Without a PIT file, a tick warns and leaves the box unticked. An untick ends with the box
    // ticked, and with a PIT file the tick stays.
    QTest::newRow("ticked without PIT")
            << true << false << QStringList{"warning|Orvanta|Select the PIT File."} << false;
    QTest::newRow("unticked without PIT") << false << false << QStringList() << true;
    QTest::newRow("ticked with PIT") << true << true << QStringList() << true;
}

void tst_windowgrid::pitCheckBox()
{
    QFETCH(bool, checked);
    QFETCH(bool, withPit);
    QFETCH(QStringList, boxes);
    QFETCH(bool, tickedAfter);
    ModalAnswerer answerer;
    if (withPit)
        choosePit(writePit("pitbox/pit.xml", {"A"}), answerer);
    const int before = answerer.seen.size();
    QCheckBox *box = form<QCheckBox>("PITcheckBox");
    QVERIFY(box->isChecked());
    // The box starts ticked and disabled, so its signal is emitted directly.
    QVERIFY(!box->isEnabled());

    emit box->clicked(checked);
    QCOMPARE(answerer.summary().mid(before), boxes);
    if (!boxes.isEmpty())
        QCOMPARE(answerer.seen.last().buttons, QStringList{"OK"});
    QCOMPARE(box->isChecked(), tickedAfter);
}

int main(int argc, char **argv)
{
    // The window keeps its settings below XDG_CONFIG_HOME; the tests must never touch the user's.
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    // Set before QApplication is constructed, so every settings access in the run goes to the
    // temporary folder.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    tst_windowgrid test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowgrid.moc"
