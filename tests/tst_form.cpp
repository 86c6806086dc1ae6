/*
 * Checks the main window form that the generated setupUi builds: its objects and their parents,
 * layouts, texts, fonts, sizes, actions, menus, tab order and the slots it binds by name. One
 * window built in initTestCase serves most tests, reached by object name through object() and
 * widget(). Tests that must watch setupUi itself, show a window or change its state build a fresh
 * window of their own. Table-driven tests pair a _data slot that adds rows with a slot of the same
 * name that fetches one row and compares. SlotProbe and RecordingTranslator serve as a window with
 * every named slot and as a translator, to observe connections and looked-up texts.
 */
#include "ui_wzmainwindow.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

// A main window with every slot that the window binds by name; each records that it ran.
class SlotProbe : public QMainWindow
{
    Q_OBJECT
public:
    // setupUi also connects each slot named on_<object>_<signal> to that object's signal, so
    // building the probe wires the slots below; it must be a QMainWindow for the form to install
    // its central widget, menus and dock.
    SlotProbe() { ui.setupUi(this); }

    Ui::wzMainWindow ui;
    // Names of the slots that ran, in order. Each slot appends its own unqualified function name
    // through __func__, e.g. "on_startPushButton_clicked", which slotsBoundByName compares with
    // the row's tag.
    QStringList calls;

private slots:
    // Each slot only records that it ran, so a test can tell exactly which slots one emitted
    // signal reached; the bool parameters take the checked or visible argument of signals that
    // carry one.
    void on_startPushButton_clicked() { calls << __func__; }
    void on_resetPushButton_clicked() { calls << __func__; }
    void on_exitPushButton_clicked() { calls << __func__; }
    void on_PITtoolButton_clicked() { calls << __func__; }
    void on_actionStart_triggered() { calls << __func__; }
    void on_actionExit_triggered() { calls << __func__; }
    void on_actionReset_triggered() { calls << __func__; }
    void on_logDockWidget_visibilityChanged(bool) { calls << __func__; }
    void on_radioButtonUART_clicked(bool) { calls << __func__; }
    void on_radioButtonJTAG_clicked(bool) { calls << __func__; }
    void on_PITcheckBox_clicked(bool) { calls << __func__; }
    void on_coreDumpReadRadioButton_clicked(bool) { calls << __func__; }
    void on_flashRadioButton_clicked(bool) { calls << __func__; }
    void on_logDockWidget_topLevelChanged(bool) { calls << __func__; }
    void on_cdM4DirBrowserToolButton_clicked() { calls << __func__; }
    void on_cdHxuDirBrowserToolButton_clicked() { calls << __func__; }
    void on_actionAbout_ReDuruvAzazuzer_triggered() { calls << __func__; }
    void on_actionSave_Restore_triggered(bool) { calls << __func__; }
    void on_clearLogPushButton_clicked() { calls << __func__; }
};

// Records every text looked up in the window's translation context and translates nothing.
class RecordingTranslator : public QTranslator
{
public:
    // Every source text looked up in the wzMainWindow context, in lookup order and with repeats,
    // so a text set on two widgets appears twice; mutable because translate is const.
    mutable QStringList texts;
    // Becomes true once any lookup in that context passes a disambiguation, and stays true.
    mutable bool disambiguated = false;

    // No file is loaded, so the base isEmpty would answer true; this override makes the translator
    // report content.
    bool isEmpty() const override { return false; }
    // Returning a null string means no translation, so the caller falls back to the source text
    // and the built window shows the same texts as without this translator.
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int) const override
    {
        // Only the form's context is recorded; lookups in any other context, such as those of Qt's
        // own classes, would otherwise swell the list.
        if (qstrcmp(context, "wzMainWindow") == 0) {
            texts << QString::fromUtf8(sourceText);
            disambiguated = disambiguated || disambiguation;
        }
        return QString();
    }
};

// Object names of a widget's actions, a separator as "-".
QStringList actionNames(const QWidget *widget)
{
    QStringList names;
    // Actions come in the order the widget holds them. Menus on a menu bar appear as their
    // menuAction, whose object name is empty, so a menu bar gives one empty string per menu.
    for (const QAction *action : widget->actions())
        names << (action->isSeparator() ? QString("-") : action->objectName());
    return names;
}

} // namespace

// Each private slot is a test that QTest::qExec runs in declaration order; a slot whose name ends
// in _data supplies rows to the slot of the same name without the suffix.
class TestForm : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before every test, building the shared window that most tests read.
    void initTestCase();

    void objects_data();
    void objects();
    void layouts_data();
    void layouts();
    void spacers_data();
    void spacers();
    void mainWindowPlaces();
    void dockStacking();

    void properties_data();
    void properties();
    void translatedTexts();
    void onlyPitCheckBoxIsDisabled();
    void nothingIsHidden();
    void fonts_data();
    void fonts();
    void sizePolicies_data();
    void sizePolicies();
    void sizeLimits_data();
    void sizeLimits();
    void noMinimumSizes();

    void actions_data();
    void actions();
    void menusAndToolBar_data();
    void menusAndToolBar();
    void tabOrder();
    void progressBar();
    void dockIsFixed();
    void toolBar();
    void banner();
    void windowNameAndSize();

    void slotsBoundByName_data();
    void slotsBoundByName();
    void shortcutsTrigger_data();
    void shortcutsTrigger();
    void radioButtonsExcludeWithinTheirGroup();
    void pitCheckBoxCannotBeCleared();

private:
    // Looks an object up in the shared window by object name; returns null when nothing has that
    // name.
    QObject *object(const QString &name) const;
    QWidget *widget(const QString &name) const;
    QString itemName(QLayoutItem *item) const;
    QList<QWidget *> formWidgets() const;

    // Owns the shared window; the form's widgets, layouts and actions are its children and are
    // destroyed with it.
    std::unique_ptr<QMainWindow> window;
    // Pointers into the shared window, filled once by initTestCase; the form class holds raw
    // pointers and owns none of the objects.
    Ui::wzMainWindow ui;
};

void TestForm::initTestCase()
{
    // The window must exist before setupUi, which fills both the window and the pointers in ui.
    window.reset(new QMainWindow);
    ui.setupUi(window.get());
}

QObject *TestForm::object(const QString &name) const
{
    // The window is not among its own children, so findChild alone would never find it.
    if (name == "wzMainWindow")
        return window.get();
    // Searches recursively and returns the first match; objects() checks that each name occurs
    // once, so that match is the only one.
    return window->findChild<QObject *>(name);
}

QWidget *TestForm::widget(const QString &name) const
{
    // Null for names of non-widgets such as layouts and actions, and for unknown names.
    return qobject_cast<QWidget *>(object(name));
}

// The named widgets of the form, without the helpers that Qt makes inside its own widgets.
QList<QWidget *> TestForm::formWidgets() const
{
    QList<QWidget *> widgets;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // Widgets with no name or a qt_ prefix are internal parts Qt builds inside its widgets,
        // such as viewports and scroll bars, whose settings the form does not control.
        if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_"))
            widgets << w;
    }
    return widgets;
}

// Widgets and layouts answer with their object names. Spacer items carry no name, so the three
// spacers are told apart by comparing with the pointers in ui, and any other item reads as "?".
QString TestForm::itemName(QLayoutItem *item) const
{
    if (item->widget())
        return item->widget()->objectName();
    if (item->layout())
        return item->layout()->objectName();
    if (item->spacerItem() == ui.horizontalSpacer)
        return "horizontalSpacer";
    if (item->spacerItem() == ui.horizontalSpacer_2)
        return "horizontalSpacer_2";
    if (item->spacerItem() == ui.horizontalSpacer_3)
        return "horizontalSpacer_3";
    return "?";
}

// Every named object of the form: its pointer in the form object, class and Qt parent.
#define FORM_OBJECT(member, cls, parentName)                                                       \
    QTest::newRow(#member) << static_cast<QObject *>(ui.member) << QByteArray(cls)                 \
                           << QString(parentName)

// One row per named object. The tag is the member name given to FORM_OBJECT, which objects()
// expects to equal the object name.
void TestForm::objects_data()
{
    QTest::addColumn<QObject *>("member");
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<QString>("parentName");

    FORM_OBJECT(actionStart, "QAction", "wzMainWindow");
    FORM_OBJECT(actionExit, "QAction", "wzMainWindow");
    FORM_OBJECT(actionReset, "QAction", "wzMainWindow");
    FORM_OBJECT(actionLog_Window, "QAction", "wzMainWindow");
    FORM_OBJECT(actionAbout_ReDuruvAzazuzer, "QAction", "wzMainWindow");
    FORM_OBJECT(actionSave_Restore, "QAction", "wzMainWindow");

    // Layouts are parented to the layout they sit in, while widgets are parented to the widget
    // that owns the outer layout, e.g. cdM4FileNameHBoxLayout under verticalLayout_9 but
    // cdM4FileNameLabel under cdM4SaveAsGroupBox.
    FORM_OBJECT(centralWidget, "QWidget", "wzMainWindow");
    FORM_OBJECT(verticalLayout_3, "QVBoxLayout", "centralWidget");
    FORM_OBJECT(logoOrvanta, "QLabel", "centralWidget");
    FORM_OBJECT(cdM4SaveAsGroupBox, "QGroupBox", "centralWidget");
    FORM_OBJECT(verticalLayout_9, "QVBoxLayout", "cdM4SaveAsGroupBox");
    FORM_OBJECT(cdM4FileNameHBoxLayout, "QHBoxLayout", "verticalLayout_9");
    FORM_OBJECT(cdM4FileNameLabel, "QLabel", "cdM4SaveAsGroupBox");
    FORM_OBJECT(cdM4FileNameLineEdit, "QLineEdit", "cdM4SaveAsGroupBox");
    FORM_OBJECT(cdM4DirHBoxlayout, "QHBoxLayout", "verticalLayout_9");
    FORM_OBJECT(cdM4LocationLabel, "QLabel", "cdM4SaveAsGroupBox");
    FORM_OBJECT(cdM4LocationLineEdit, "QLineEdit", "cdM4SaveAsGroupBox");
    FORM_OBJECT(cdM4DirBrowserToolButton, "QToolButton", "cdM4SaveAsGroupBox");
    FORM_OBJECT(cdHxuSaveAsGroupBox, "QGroupBox", "centralWidget");
    FORM_OBJECT(verticalLayout_10, "QVBoxLayout", "cdHxuSaveAsGroupBox");
    FORM_OBJECT(cdHxuFileNameHLayout, "QHBoxLayout", "verticalLayout_10");
    FORM_OBJECT(cdHxuFileNameLabel, "QLabel", "cdHxuSaveAsGroupBox");
    FORM_OBJECT(cdHxuFileNameLineEdit, "QLineEdit", "cdHxuSaveAsGroupBox");
    FORM_OBJECT(cdFileLocationHLayout, "QHBoxLayout", "verticalLayout_10");
    FORM_OBJECT(cdHxuLocationLavel, "QLabel", "cdHxuSaveAsGroupBox");
    FORM_OBJECT(cdHxuLocationLineEdit, "QLineEdit", "cdHxuSaveAsGroupBox");
    FORM_OBJECT(cdHxuDirBrowserToolButton, "QToolButton", "cdHxuSaveAsGroupBox");
    FORM_OBJECT(PITgroupBox, "QGroupBox", "centralWidget");
    FORM_OBJECT(horizontalLayout_2, "QHBoxLayout", "PITgroupBox");
    FORM_OBJECT(horizontalLayout, "QHBoxLayout", "horizontalLayout_2");
    FORM_OBJECT(PITcheckBox, "QCheckBox", "PITgroupBox");
    FORM_OBJECT(PITtoolButton, "QToolButton", "PITgroupBox");
    FORM_OBJECT(PITlineEdit, "QLineEdit", "PITgroupBox");
    FORM_OBJECT(line_3, "QFrame", "centralWidget");
    FORM_OBJECT(downloadFilesGroupBox, "QGroupBox", "centralWidget");
    FORM_OBJECT(downloadFilesVerticalLayout, "QVBoxLayout", "downloadFilesGroupBox");
    FORM_OBJECT(downloadFilesScrollArea, "QScrollArea", "downloadFilesGroupBox");
    // The scroll area keeps the widget it shows in its viewport.
    FORM_OBJECT(downloadFilesScrollAreaContents, "QWidget", "qt_scrollarea_viewport");
    FORM_OBJECT(gridLayout, "QGridLayout", "downloadFilesScrollAreaContents");
    FORM_OBJECT(line, "QFrame", "centralWidget");
    FORM_OBJECT(buttonsHorizontalLayout, "QHBoxLayout", "verticalLayout_3");
    FORM_OBJECT(verifyCheckBox, "QCheckBox", "centralWidget");
    FORM_OBJECT(writeProtect, "QCheckBox", "centralWidget");
    FORM_OBJECT(startPushButton, "QPushButton", "centralWidget");
    FORM_OBJECT(resetPushButton, "QPushButton", "centralWidget");
    FORM_OBJECT(exitPushButton, "QPushButton", "centralWidget");
    FORM_OBJECT(line_2, "QFrame", "centralWidget");
    FORM_OBJECT(progressBar, "QProgressBar", "centralWidget");

    // The main window's bars, each a direct child of the window.
    FORM_OBJECT(menuBar, "QMenuBar", "wzMainWindow");
    FORM_OBJECT(menuStart, "QMenu", "menuBar");
    FORM_OBJECT(menuHelp, "QMenu", "menuBar");
    FORM_OBJECT(mainToolBar, "QToolBar", "wzMainWindow");
    FORM_OBJECT(statusBar, "QStatusBar", "wzMainWindow");

    // The dock and everything inside it, where the task, mode and port choices live.
    FORM_OBJECT(logDockWidget, "QDockWidget", "wzMainWindow");
    FORM_OBJECT(logDockWidgetContents, "QWidget", "logDockWidget");
    FORM_OBJECT(verticalLayout_8, "QVBoxLayout", "logDockWidgetContents");
    FORM_OBJECT(taskGroupBox, "QGroupBox", "logDockWidgetContents");
    FORM_OBJECT(verticalLayout_6, "QVBoxLayout", "taskGroupBox");
    FORM_OBJECT(taskHorizontalLayout, "QHBoxLayout", "verticalLayout_6");
    FORM_OBJECT(flashRadioButton, "QRadioButton", "taskGroupBox");
    FORM_OBJECT(coreDumpReadRadioButton, "QRadioButton", "taskGroupBox");
    FORM_OBJECT(modeSelectionGroupBox, "QGroupBox", "logDockWidgetContents");
    FORM_OBJECT(verticalLayout_7, "QVBoxLayout", "modeSelectionGroupBox");
    FORM_OBJECT(horizontalLayout_3, "QHBoxLayout", "verticalLayout_7");
    FORM_OBJECT(radioButtonJTAG, "QRadioButton", "modeSelectionGroupBox");
    FORM_OBJECT(radioButtonUART, "QRadioButton", "modeSelectionGroupBox");
    FORM_OBJECT(uartSelectionGroupBox, "QGroupBox", "logDockWidgetContents");
    FORM_OBJECT(verticalLayout_4, "QVBoxLayout", "uartSelectionGroupBox");
    FORM_OBJECT(verticalLayout, "QVBoxLayout", "verticalLayout_4");
    FORM_OBJECT(uartPortLabel, "QLabel", "uartSelectionGroupBox");
    // A class that is not part of Qt; objects() also checks that it derives from QComboBox.
    FORM_OBJECT(uartPortComboBoxMulti, "QMultiComboBox", "uartSelectionGroupBox");
    FORM_OBJECT(verticalLayout_2, "QVBoxLayout", "verticalLayout_4");
    FORM_OBJECT(uartBaudRateLabel, "QLabel", "uartSelectionGroupBox");
    FORM_OBJECT(uartBaudRateLineEdit, "QLineEdit", "uartSelectionGroupBox");
    FORM_OBJECT(logTextBrowser, "QTextBrowser", "logDockWidgetContents");
    FORM_OBJECT(horizontalLayout_4, "QHBoxLayout", "verticalLayout_8");
    FORM_OBJECT(clearLogPushButton, "QPushButton", "logDockWidgetContents");
}

void TestForm::objects()
{
    QFETCH(QObject *, member);
    QFETCH(QByteArray, className);
    QFETCH(QString, parentName);

    // Comparing the tag with objectName ties each ui pointer to the name the window's own code
    // looks it up by.
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    QVERIFY(member);
    QCOMPARE(member->objectName(), name);
    // className reports the most derived class, so a subclass where a plain class is expected
    // fails the row.
    QCOMPARE(QByteArray(member->metaObject()->className()), className);
    QVERIFY(member->parent());
    // A wrong parent name means the object sits in a different place of the tree than the row
    // expects.
    QCOMPARE(member->parent()->objectName(), parentName);
    // The name is unique in the window, so the window's code finds this very object.
    const QList<QObject *> found = window->findChildren<QObject *>(name);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first(), member);
    // Code that treats this object as a combo box only works if it really is one.
    if (className == "QMultiComboBox")
        QVERIFY(member->inherits("QComboBox"));
}

void TestForm::layouts_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QStringList>("items");

    // The owner is the widget the layout is set on; nested layouts have none.
    const auto row = [](const char *layout, const char *owner, const QStringList &items) {
        // Tags are the layout names; an empty owner marks a nested layout, which layouts() does
        // not match against any widget.
        QTest::newRow(layout) << QString(layout) << QString(owner) << items;
    };
    row("verticalLayout_3", "centralWidget",
        {"logoOrvanta", "cdM4SaveAsGroupBox", "cdHxuSaveAsGroupBox", "PITgroupBox", "line_3",
         "downloadFilesGroupBox", "line", "buttonsHorizontalLayout", "line_2", "progressBar"});
    row("verticalLayout_9", "cdM4SaveAsGroupBox", {"cdM4FileNameHBoxLayout", "cdM4DirHBoxlayout"});
    row("cdM4FileNameHBoxLayout", "", {"cdM4FileNameLabel", "cdM4FileNameLineEdit"});
    row("cdM4DirHBoxlayout", "",
        {"cdM4LocationLabel", "cdM4LocationLineEdit", "cdM4DirBrowserToolButton"});
    row("verticalLayout_10", "cdHxuSaveAsGroupBox",
        {"cdHxuFileNameHLayout", "cdFileLocationHLayout"});
    row("cdHxuFileNameHLayout", "", {"cdHxuFileNameLabel", "cdHxuFileNameLineEdit"});
    row("cdFileLocationHLayout", "",
        {"cdHxuLocationLavel", "cdHxuLocationLineEdit", "cdHxuDirBrowserToolButton"});
    row("horizontalLayout_2", "PITgroupBox", {"horizontalLayout"});
    row("horizontalLayout", "",
        {"PITcheckBox", "horizontalSpacer", "PITtoolButton", "horizontalSpacer_2", "PITlineEdit"});
    row("downloadFilesVerticalLayout", "downloadFilesGroupBox", {"downloadFilesScrollArea"});
    // The grid starts empty; the form puts nothing in it.
    row("gridLayout", "downloadFilesScrollAreaContents", {});
    row("buttonsHorizontalLayout", "",
        {"verifyCheckBox", "writeProtect", "startPushButton", "resetPushButton", "exitPushButton"});
    row("verticalLayout_8", "logDockWidgetContents",
        {"taskGroupBox", "modeSelectionGroupBox", "uartSelectionGroupBox", "logTextBrowser",
         "horizontalLayout_4"});
    row("verticalLayout_6", "taskGroupBox", {"taskHorizontalLayout"});
    row("taskHorizontalLayout", "", {"flashRadioButton", "coreDumpReadRadioButton"});
    row("verticalLayout_7", "modeSelectionGroupBox", {"horizontalLayout_3"});
    row("horizontalLayout_3", "", {"radioButtonJTAG", "radioButtonUART"});
    row("verticalLayout_4", "uartSelectionGroupBox", {"verticalLayout", "verticalLayout_2"});
    row("verticalLayout", "", {"uartPortLabel", "uartPortComboBoxMulti"});
    row("verticalLayout_2", "", {"uartBaudRateLabel", "uartBaudRateLineEdit"});
    row("horizontalLayout_4", "", {"clearLogPushButton", "horizontalSpacer_3"});
}

void TestForm::layouts()
{
    QFETCH(QString, layout);
    QFETCH(QString, owner);
    QFETCH(QStringList, items);

    // qobject_cast yields null, failing the row, when the name is missing or names a widget
    // instead of a layout.
    QLayout *l = qobject_cast<QLayout *>(object(layout));
    QVERIFY(l);
    // A nested layout is no widget's layout(), so the owner check applies only to rows with an
    // owner.
    if (!owner.isEmpty())
        QCOMPARE(widget(owner)->layout(), l);
    // Every layout in the form uses a spacing of 6.
    QCOMPARE(l->spacing(), 6);
    // Layouts set on a widget have margins of 11; nested ones keep a nested layout's none.
    const int margin = owner.isEmpty() ? 0 : 11;
    QCOMPARE(l->contentsMargins(), QMargins(margin, margin, margin, margin));

    QStringList found;
    // Items come in insertion order; nested layouts and spacers count as items and are named by
    // itemName.
    for (int i = 0; i < l->count(); ++i) {
        QLayoutItem *item = l->itemAt(i);
        found << itemName(item);
        // Items are added plainly: no alignment, no stretch.
        QCOMPARE(int(item->alignment()), 0);
        // Only box layouts carry a stretch per item; for the grid this check is skipped, and with
        // no items the loop never runs.
        if (QBoxLayout *box = qobject_cast<QBoxLayout *>(l))
            QCOMPARE(box->stretch(i), 0);
    }
    QCOMPARE(found, items);
}

void TestForm::spacers_data()
{
    QTest::addColumn<QString>("spacer");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("horizontal");
    QTest::addColumn<int>("vertical");

    // The two fixed gaps sit in the PIT row; the third spacer grows, so it takes the spare width
    // beside the Clear Log button.
    QTest::newRow("after the PIT check box")
            << "horizontalSpacer" << QSize(13, 20) << int(QSizePolicy::Fixed)
            << int(QSizePolicy::Minimum);
    QTest::newRow("after the PIT button") << "horizontalSpacer_2" << QSize(10, 20)
                                          << int(QSizePolicy::Fixed) << int(QSizePolicy::Minimum);
    QTest::newRow("after Clear Log") << "horizontalSpacer_3" << QSize(40, 20)
                                     << int(QSizePolicy::Expanding) << int(QSizePolicy::Minimum);
}

void TestForm::spacers()
{
    QFETCH(QString, spacer);
    QFETCH(QSize, size);
    QFETCH(int, horizontal);
    QFETCH(int, vertical);

    // Any name other than the first two selects the third spacer, so rows must use exactly these
    // three names.
    QSpacerItem *item = spacer == "horizontalSpacer" ? ui.horizontalSpacer
            : spacer == "horizontalSpacer_2"         ? ui.horizontalSpacer_2
                                                     : ui.horizontalSpacer_3;
    QVERIFY(item);
    QCOMPARE(item->sizeHint(), size);
    QCOMPARE(int(item->sizePolicy().horizontalPolicy()), horizontal);
    QCOMPARE(int(item->sizePolicy().verticalPolicy()), vertical);
}

void TestForm::mainWindowPlaces()
{
    // Each bar, the central widget and the dock must be installed in its main-window place, not
    // merely parented to the window.
    QCOMPARE(window->centralWidget(), ui.centralWidget);
    QCOMPARE(window->menuBar(), ui.menuBar);
    QCOMPARE(window->statusBar(), ui.statusBar);
    QCOMPARE(window->toolBarArea(ui.mainToolBar), Qt::TopToolBarArea);
    QCOMPARE(window->dockWidgetArea(ui.logDockWidget), Qt::RightDockWidgetArea);
    QCOMPARE(ui.logDockWidget->widget(), ui.logDockWidgetContents);
}

void TestForm::dockStacking()
{
    // The dock's groups and the log were raised in this order, so they stack above the button.
    QStringList order;
    // children() also lists the layout, which is not a widget and is skipped; the remaining order
    // is the stacking order, lowest first.
    for (QObject *child : ui.logDockWidgetContents->children()) {
        if (child->isWidgetType())
            order << child->objectName();
    }
    QCOMPARE(order,
             (QStringList{"clearLogPushButton", "modeSelectionGroupBox", "uartSelectionGroupBox",
                          "logTextBrowser", "taskGroupBox"}));
}

void TestForm::properties_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("value");

    // Tags join the object and property names, e.g. "PITcheckBox toolTip", which keeps rows unique
    // when one object has several properties.
    const auto row = [](const char *name, const char *property, const QVariant &value) {
        const QByteArray tag = QByteArray(name) + " " + property;
        QTest::newRow(tag.constData()) << QString(name) << QByteArray(property) << value;
    };

    // Texts, titles, tool tips and placeholders.
    row("wzMainWindow", "windowTitle", QString("ReDuruvAzazuzer"));
    row("actionStart", "text", QString("Start"));
    row("actionExit", "text", QString("Exit"));
    row("actionReset", "text", QString("Reset"));
    row("actionLog_Window", "text", QString("Log Window"));
    row("actionAbout_ReDuruvAzazuzer", "text", QString("About ReDuruvAzazuzer"));
    row("actionSave_Restore", "text", QString("Save/Restore Settings"));
    row("logoOrvanta", "text", QString(""));
    row("cdM4SaveAsGroupBox", "title", QString("M4 Core Dump:"));
    row("cdM4FileNameLabel", "text", QString("File Name:"));
    row("cdM4FileNameLineEdit", "text", QString(""));
    row("cdM4LocationLabel", "text", QString("Location:  "));
    row("cdM4LocationLineEdit", "text", QString(""));
    row("cdM4DirBrowserToolButton", "text", QString("..."));
    row("cdHxuSaveAsGroupBox", "title", QString("HXU Core Dump:"));
    row("cdHxuFileNameLabel", "text", QString("File Name:"));
    row("cdHxuFileNameLineEdit", "text", QString(""));
    row("cdHxuLocationLavel", "text", QString("Location:  "));
    row("cdHxuLocationLineEdit", "text", QString(""));
    row("cdHxuDirBrowserToolButton", "text", QString("..."));
    row("PITgroupBox", "title", QString("PIT"));
    row("PITcheckBox", "text", QString(""));
    row("PITcheckBox", "toolTip", QString("Select the Pit File"));
    row("PITtoolButton", "text", QString("PIT"));
    row("PITlineEdit", "text", QString(""));
    row("PITlineEdit", "inputMask", QString(""));
    row("PITlineEdit", "placeholderText", QString("Select pit file to proceed... "));
    row("downloadFilesGroupBox", "title", QString("Files[Download]"));
    row("verifyCheckBox", "text", QString("Verify After Flash"));
    row("writeProtect", "text", QString("Write Protect BL"));
    row("startPushButton", "text", QString("Start"));
    row("resetPushButton", "text", QString("Reset"));
    row("exitPushButton", "text", QString("Exit"));
    row("menuStart", "title", QString("Tool"));
    row("menuHelp", "title", QString("Help"));
    row("logDockWidget", "windowTitle", QString(""));
    row("taskGroupBox", "title", QString("Task:"));
    row("flashRadioButton", "text", QString("Flashing"));
    row("coreDumpReadRadioButton", "text", QString("RAM Dump Read"));
    row("modeSelectionGroupBox", "title", QString("Mode:"));
    row("radioButtonJTAG", "text", QString("JTAG"));
    row("radioButtonUART", "text", QString("UART"));
    row("uartSelectionGroupBox", "title", QString("UART-Selection"));
    row("uartPortLabel", "text", QString("Port:"));
    row("uartBaudRateLabel", "text", QString("Baud Rate:"));
    row("uartBaudRateLineEdit", "text", QString(""));
    row("logTextBrowser", "placeholderText", QString("Welcome..."));
    row("logTextBrowser", "plainText", QString(""));
    row("clearLogPushButton", "text", QString("Clear Log"));

    // Initial states.
    row("actionStart", "checkable", false);
    row("actionExit", "checkable", false);
    row("actionReset", "checkable", false);
    row("actionAbout_ReDuruvAzazuzer", "checkable", false);
    row("actionLog_Window", "checkable", true);
    row("actionLog_Window", "checked", true);
    row("actionSave_Restore", "checkable", true);
    row("actionSave_Restore", "checked", true);
    row("logoOrvanta", "enabled", true);
    row("logoOrvanta", "scaledContents", true);
    row("cdM4FileNameLineEdit", "readOnly", false);
    row("cdM4LocationLineEdit", "readOnly", true);
    row("cdHxuFileNameLineEdit", "readOnly", false);
    row("cdHxuLocationLineEdit", "readOnly", true);
    row("PITgroupBox", "flat", false);
    // The PIT check box starts disabled but checked; pitCheckBoxCannotBeCleared checks that a
    // click cannot clear it.
    row("PITcheckBox", "enabled", false);
    row("PITcheckBox", "checked", true);
    row("PITlineEdit", "readOnly", true);
    row("downloadFilesGroupBox", "flat", false);
    row("verifyCheckBox", "checked", false);
    row("writeProtect", "checked", false);
    row("mainToolBar", "autoFillBackground", true);
    row("logDockWidget", "floating", false);
    row("flashRadioButton", "checked", false);
    row("coreDumpReadRadioButton", "checked", false);
    row("radioButtonJTAG", "checked", false);
    row("radioButtonUART", "checked", false);
    row("uartBaudRateLineEdit", "readOnly", false);
    row("logTextBrowser", "readOnly", true);
    row("menuStart", "separatorsCollapsible", true);
}

void TestForm::properties()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, value);

    // object() also returns the window itself, so window properties such as windowTitle go through
    // the same path.
    QObject *o = object(name);
    QVERIFY(o);
    // QObject::property gives an invalid QVariant for an unknown property name, which then fails
    // against the row's value.
    QCOMPARE(o->property(property.constData()), value);
}

void TestForm::translatedTexts()
{
    // The translator lives on the stack and is removed before the method returns, so the
    // application keeps no pointer to it afterwards.
    RecordingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    {
        // A fresh window is built while the translator is installed, because the shared one was
        // set up before it; the texts of this one pass through the translator during setupUi.
        QMainWindow other;
        Ui::wzMainWindow otherUi;
        otherUi.setupUi(&other);
    }
    QCoreApplication::removeTranslator(&translator);

    // Shortcuts are looked up as texts too, so "Ctrl+S" and the others appear beside their action
    // texts, and texts used twice in the form appear twice.
    QStringList expected = {"ReDuruvAzazuzer",
                            "Start",
                            "Ctrl+S",
                            "Exit",
                            "Ctrl+Q",
                            "Reset",
                            "Ctrl+R",
                            "Log Window",
                            "About ReDuruvAzazuzer",
                            "Ctrl+I",
                            "Save/Restore Settings",
                            "M4 Core Dump:",
                            "File Name:",
                            "Location:  ",
                            "...",
                            "HXU Core Dump:",
                            "File Name:",
                            "Location:  ",
                            "...",
                            "PIT",
                            "Select the Pit File",
                            "PIT",
                            "Select pit file to proceed... ",
                            "Files[Download]",
                            "Verify After Flash",
                            "Write Protect BL",
                            "Start",
                            "Reset",
                            "Exit",
                            "Tool",
                            "Help",
                            "Task:",
                            "Flashing",
                            "RAM Dump Read",
                            "Mode:",
                            "JTAG",
                            "UART",
                            "UART-Selection",
                            "Port:",
                            "Baud Rate:",
                            "Welcome...",
                            "Clear Log"};
    QStringList seen = translator.texts;
    // Both lists are sorted, so lookup order does not matter but repeats do: a text looked up once
    // too few or too many times fails the comparison.
    expected.sort();
    seen.sort();
    QCOMPARE(seen, expected);
    // No text in the form carries a disambiguation.
    QVERIFY(!translator.disambiguated);
}

void TestForm::onlyPitCheckBoxIsDisabled()
{
    // Every widget must be enabled except the PIT check box, which must be disabled; the failure
    // message names the widget.
    for (QWidget *w : formWidgets())
        QVERIFY2(w->isEnabled() == (w != ui.PITcheckBox), qPrintable(w->objectName()));
    // Direct children only: the six form actions, not the menu actions, whose parents are the
    // menus.
    for (QAction *action : window->findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly))
        QVERIFY2(action->isEnabled(), qPrintable(action->objectName()));
}

void TestForm::nothingIsHidden()
{
    // The window's own code hides what it hides; the form shows everything it builds.
    for (QWidget *w : formWidgets()) {
        // Windows such as the menus stay hidden until they pop up, so they are left out;
        // isVisibleTo judges the rest relative to the window, which is never shown itself.
        if (!w->isWindow())
            QVERIFY2(w->isVisibleTo(window.get()), qPrintable(w->objectName()));
    }
}

void TestForm::fonts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ownFont");
    QTest::addColumn<bool>("calibri");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<uint>("resolved");

    // Resolve bits a font reports when it or an ancestor's font set the family, weight or style;
    // each row expects an exact combination of them.
    const uint family = QFont::FamilyResolved;
    const uint weight = QFont::WeightResolved;
    const uint style = QFont::StyleResolved;
    // One widget's expectations: whether it set a font of its own, whether its family is the one
    // the form names, bold, italic, and its resolve bits.
    struct Row
    {
        const char *name;
        bool own;
        bool calibri;
        bool bold;
        bool italic;
        uint resolved;
    };
    const QList<Row> rows = {
            // Calibri of their own.
            {"cdM4SaveAsGroupBox", true, true, false, false, family},
            {"cdHxuSaveAsGroupBox", true, true, false, false, family},
            {"PITgroupBox", true, true, false, false, family},
            {"downloadFilesGroupBox", true, true, false, false, family},
            {"startPushButton", true, true, false, false, family},
            {"resetPushButton", true, true, false, false, family},
            {"exitPushButton", true, true, false, false, family},
            {"progressBar", true, true, false, false, family},
            {"mainToolBar", true, true, false, false, family},
            {"flashRadioButton", true, true, false, false, family},
            {"coreDumpReadRadioButton", true, true, false, false, family},
            {"modeSelectionGroupBox", true, true, false, false, family},
            {"radioButtonJTAG", true, true, false, false, family},
            {"radioButtonUART", true, true, false, false, family},
            {"uartSelectionGroupBox", true, true, false, false, family},
            {"logTextBrowser", true, true, false, false, family},
            // Fonts that set a weight or a style; the family comes from the group box.
            {"cdM4FileNameLineEdit", true, true, false, false, family | weight},
            {"cdHxuFileNameLineEdit", true, true, false, false, family | weight | style},
            {"cdM4LocationLineEdit", true, true, false, true, family | style},
            {"cdHxuLocationLineEdit", true, true, false, true, family | style},
            {"PITtoolButton", true, true, true, false, family | weight},
            {"PITlineEdit", true, true, true, false, family | weight | style},
            // Taken from their parents.
            {"cdM4FileNameLabel", false, true, false, false, family},
            {"cdHxuLocationLavel", false, true, false, false, family},
            {"cdM4DirBrowserToolButton", false, true, false, false, family},
            {"PITcheckBox", false, true, false, false, family},
            {"uartPortLabel", false, true, false, false, family},
            {"uartPortComboBoxMulti", false, true, false, false, family},
            {"uartBaudRateLabel", false, true, false, false, family},
            {"uartBaudRateLineEdit", false, true, false, false, family},
            // The default font.
            {"logoOrvanta", false, false, false, false, 0},
            {"taskGroupBox", false, false, false, false, 0},
            {"verifyCheckBox", false, false, false, false, 0},
            {"writeProtect", false, false, false, false, 0},
            {"clearLogPushButton", false, false, false, false, 0},
            {"menuBar", false, false, false, false, 0},
            {"menuStart", false, false, false, false, 0},
            {"statusBar", false, false, false, false, 0},
            {"logDockWidget", false, false, false, false, 0},
    };
    // Tags are the widget names, so a failure names the widget.
    for (const Row &row : rows) {
        QTest::newRow(row.name) << QString(row.name) << row.own << row.calibri << row.bold
                                << row.italic << row.resolved;
    }
}

void TestForm::fonts()
{
    QFETCH(QString, name);
    QFETCH(bool, ownFont);
    QFETCH(bool, calibri);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(uint, resolved);

    QWidget *w = widget(name);
    QVERIFY(w);
    const QFont font = w->font();
    // WA_SetFont is set only on widgets given a font of their own, so a widget that merely
    // inherits one reads false.
    QCOMPARE(w->testAttribute(Qt::WA_SetFont), ownFont);
    // Rows that expect the form's family name it; the others expect the default family the
    // application gives this widget's class.
    if (calibri)
        QCOMPARE(font.family(), QString("Calibri"));
    else
        QCOMPARE(font.family(), QApplication::font(w).family());
    QCOMPARE(font.bold(), bold);
    QCOMPARE(font.italic(), italic);
    // What the widget's font and those of its parents set; no font sets a size.
    const uint attributes = QFont::FamilyResolved | QFont::WeightResolved | QFont::StyleResolved |
            QFont::SizeResolved;
    // Masking with the four attributes ignores other resolve bits; e.g. PITtoolButton yields
    // family | weight, its own font setting bold and the family coming from its group box.
    QCOMPARE(font.resolve() & attributes, resolved);
}

void TestForm::sizePolicies_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("horizontal");
    QTest::addColumn<int>("vertical");

    // The first four rows are policies the form sets; the last two are class defaults.
    QTest::newRow("logoOrvanta") << "logoOrvanta" << int(QSizePolicy::Preferred)
                                 << int(QSizePolicy::Minimum);
    QTest::newRow("PITcheckBox") << "PITcheckBox" << int(QSizePolicy::Maximum)
                                 << int(QSizePolicy::Fixed);
    QTest::newRow("PITlineEdit") << "PITlineEdit" << int(QSizePolicy::Preferred)
                                 << int(QSizePolicy::Fixed);
    QTest::newRow("downloadFilesGroupBox") << "downloadFilesGroupBox" << int(QSizePolicy::Expanding)
                                           << int(QSizePolicy::Expanding);
    // Two that keep their class's default.
    QTest::newRow("cdM4SaveAsGroupBox")
            << "cdM4SaveAsGroupBox" << int(QSizePolicy::Preferred) << int(QSizePolicy::Preferred);
    QTest::newRow("cdM4FileNameLineEdit")
            << "cdM4FileNameLineEdit" << int(QSizePolicy::Expanding) << int(QSizePolicy::Fixed);
}

void TestForm::sizePolicies()
{
    QFETCH(QString, name);
    QFETCH(int, horizontal);
    QFETCH(int, vertical);

    const QSizePolicy policy = widget(name)->sizePolicy();
    QCOMPARE(int(policy.horizontalPolicy()), horizontal);
    QCOMPARE(int(policy.verticalPolicy()), vertical);
    // No widget checked here sets a stretch or height-for-width.
    QCOMPARE(policy.horizontalStretch(), 0);
    QCOMPARE(policy.verticalStretch(), 0);
    QCOMPARE(policy.hasHeightForWidth(), false);
}

void TestForm::sizeLimits_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("maximum");

    // QWIDGETSIZE_MAX marks a dimension with no maximum; e.g. the core dump group boxes are capped
    // only in height, at 150.
    const int unlimited = QWIDGETSIZE_MAX;
    QTest::newRow("logoOrvanta") << "logoOrvanta" << QSize(500, 100);
    QTest::newRow("cdM4SaveAsGroupBox") << "cdM4SaveAsGroupBox" << QSize(unlimited, 150);
    QTest::newRow("cdHxuSaveAsGroupBox") << "cdHxuSaveAsGroupBox" << QSize(unlimited, 150);
    QTest::newRow("PITgroupBox") << "PITgroupBox" << QSize(unlimited, 100);
    QTest::newRow("downloadFilesGroupBox")
            << "downloadFilesGroupBox" << QSize(unlimited, unlimited);
    QTest::newRow("PITlineEdit") << "PITlineEdit" << QSize(unlimited, unlimited);
}

void TestForm::sizeLimits()
{
    QFETCH(QString, name);
    QFETCH(QSize, maximum);

    QCOMPARE(widget(name)->maximumSize(), maximum);
}

void TestForm::noMinimumSizes()
{
    // formWidgets leaves out Qt's internal parts, whose minimum sizes the form does not set.
    for (QWidget *w : formWidgets())
        QVERIFY2(w->minimumSize() == QSize(0, 0), qPrintable(w->objectName()));
}

void TestForm::actions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<QString>("icon");

    // Shortcuts are Ctrl with a letter; the two checkable actions have neither a shortcut nor an
    // icon, given as an empty path.
    QTest::newRow("actionStart") << "actionStart" << QKeySequence(Qt::CTRL + Qt::Key_S)
                                 << ":/images/start.png";
    QTest::newRow("actionExit") << "actionExit" << QKeySequence(Qt::CTRL + Qt::Key_Q)
                                << ":/images/exit.png";
    QTest::newRow("actionReset") << "actionReset" << QKeySequence(Qt::CTRL + Qt::Key_R)
                                 << ":/images/reset.png";
    QTest::newRow("actionLog_Window") << "actionLog_Window" << QKeySequence() << "";
    QTest::newRow("actionAbout_ReDuruvAzazuzer")
            << "actionAbout_ReDuruvAzazuzer" << QKeySequence(Qt::CTRL + Qt::Key_I)
            << ":/images/about.png";
    QTest::newRow("actionSave_Restore") << "actionSave_Restore" << QKeySequence() << "";
}

void TestForm::actions()
{
    QFETCH(QString, name);
    QFETCH(QKeySequence, shortcut);
    QFETCH(QString, icon);

    QAction *action = qobject_cast<QAction *>(object(name));
    QVERIFY(action);
    QCOMPARE(action->shortcut(), shortcut);
    // Exactly one key sequence where a shortcut is expected and none otherwise, so no extra
    // binding can hide behind shortcut().
    QCOMPARE(action->shortcuts().size(), shortcut.isEmpty() ? 0 : 1);

    // The icon is the compiled-in image as the normal, off file, whatever that image holds.
    QIcon expected;
    if (!icon.isEmpty())
        expected.addFile(icon, QSize(), QIcon::Normal, QIcon::Off);
    // The icon is checked by what it yields, its null state, its sizes and a 32-pixel image,
    // rather than by comparing icon objects.
    QCOMPARE(action->icon().isNull(), expected.isNull());
    QCOMPARE(action->icon().availableSizes(), expected.availableSizes());
    if (!expected.isNull())
        QCOMPARE(action->icon().pixmap(32).toImage(), expected.pixmap(32).toImage());
}

void TestForm::menusAndToolBar_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("entries");

    // The menu bar holds the two menus' actions, which have no object names; menusAndToolBar
    // checks which menus they are.
    QTest::newRow("menu bar") << "menuBar" << QStringList{"", ""};
    // The Tool menu holds two separators in a row, each shown as "-".
    QTest::newRow("Tool") << "menuStart"
                          << QStringList{"actionStart", "-",           "-",
                                         "actionExit",  "actionReset", "actionSave_Restore"};
    QTest::newRow("Help") << "menuHelp" << QStringList{"actionAbout_ReDuruvAzazuzer"};
    QTest::newRow("tool bar") << "mainToolBar"
                              << QStringList{"actionStart", "actionReset", "actionExit",
                                             "actionAbout_ReDuruvAzazuzer"};
}

void TestForm::menusAndToolBar()
{
    QFETCH(QString, name);
    QFETCH(QStringList, entries);

    QWidget *w = widget(name);
    QVERIFY(w);
    QCOMPARE(actionNames(w), entries);
    // For the menu bar the empty names say nothing, so its entries are matched against each menu's
    // menuAction, Tool first, then Help.
    if (w == ui.menuBar) {
        const QList<QAction *> menus = w->actions();
        QCOMPARE(menus.at(0), ui.menuStart->menuAction());
        QCOMPARE(menus.at(1), ui.menuHelp->menuAction());
    }
}

void TestForm::tabOrder()
{
    const QStringList order = {"flashRadioButton",
                               "coreDumpReadRadioButton",
                               "radioButtonJTAG",
                               "radioButtonUART",
                               "uartPortComboBoxMulti",
                               "uartBaudRateLineEdit",
                               "cdM4FileNameLineEdit",
                               "cdM4LocationLineEdit",
                               "cdM4DirBrowserToolButton",
                               "cdHxuFileNameLineEdit",
                               "cdHxuLocationLineEdit",
                               "cdHxuDirBrowserToolButton",
                               "PITcheckBox",
                               "PITtoolButton",
                               "PITlineEdit",
                               "verifyCheckBox",
                               "writeProtect",
                               "startPushButton",
                               "resetPushButton",
                               "exitPushButton",
                               "logTextBrowser"};

    // What Tab reaches from each one, skipping widgets that take no tab focus.
    QStringList reached;
    // The walk starts at the first widget of the expected order and records one widget per Tab
    // until it holds as many names as the order, 21.
    QWidget *current = widget(order.first());
    QVERIFY(current);
    reached << current->objectName();
    while (reached.size() < order.size()) {
        int steps = 0;
        // Steps along the focus chain until a widget accepts Tab focus, so labels and other
        // unfocusable widgets are passed over; the 1000-step cap ends the inner walk if none
        // accepts it, so the test fails on the comparison instead of looping forever.
        do {
            current = current->nextInFocusChain();
        } while (!(current->focusPolicy() & Qt::TabFocus) && ++steps < 1000);
        reached << current->objectName();
    }
    QCOMPARE(reached, order);
}

void TestForm::progressBar()
{
    QCOMPARE(ui.progressBar->minimum(), 0);
    QCOMPARE(ui.progressBar->maximum(), 100);
    // The form starts the bar at 24 within a range of 0 to 100.
    QCOMPARE(ui.progressBar->value(), 24);
}

void TestForm::dockIsFixed()
{
    // No features means the dock cannot be closed, moved or floated, and no allowed areas means it
    // cannot be docked elsewhere, so it stays on the right where mainWindowPlaces expects it.
    QCOMPARE(ui.logDockWidget->features(),
             QDockWidget::DockWidgetFeatures(QDockWidget::NoDockWidgetFeatures));
    QCOMPARE(ui.logDockWidget->allowedAreas(), Qt::DockWidgetAreas(Qt::NoDockWidgetArea));
    QVERIFY(!ui.logDockWidget->isFloating());
    QVERIFY(ui.logDockWidget->windowTitle().isEmpty());
}

void TestForm::toolBar()
{
    // Buttons show icons only, on a background the tool bar fills itself.
    QCOMPARE(ui.mainToolBar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    QVERIFY(ui.mainToolBar->autoFillBackground());
}

void TestForm::banner()
{
    const QString path = ":/images/Orvanta-logo.png";
    // The form sets the text after the pixmap; the pixmap stays.
    QVERIFY(ui.logoOrvanta->text().isEmpty());
    // Compared as images, so the check is on pixels: the label's pixmap must be the compiled-in
    // logo.
    QCOMPARE(ui.logoOrvanta->pixmap(Qt::ReturnByValue).toImage(), QPixmap(path).toImage());
    QVERIFY(ui.logoOrvanta->hasScaledContents());
    // Left and vertically centred within the label.
    QCOMPARE(ui.logoOrvanta->alignment(), Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    QCOMPARE(ui.logoOrvanta->maximumSize(), QSize(500, 100));
}

void TestForm::windowNameAndSize()
{
    // A window without a name takes wzMainWindow from setupUi along with the form's size, and the
    // menu bar spans the full width at 21 pixels tall.
    QMainWindow unnamed;
    Ui::wzMainWindow unnamedUi;
    unnamedUi.setupUi(&unnamed);
    QCOMPARE(unnamed.objectName(), QString("wzMainWindow"));
    QCOMPARE(unnamed.size(), QSize(686, 637));
    QCOMPARE(unnamedUi.menuBar->geometry(), QRect(0, 0, 686, 21));
    QCOMPARE(unnamed.windowTitle(), QString("ReDuruvAzazuzer"));

    // A window that already has a name keeps it, and the actions are still parented directly to
    // it.
    QMainWindow named;
    named.setObjectName("myWindow");
    Ui::wzMainWindow namedUi;
    namedUi.setupUi(&named);
    QCOMPARE(named.objectName(), QString("myWindow"));
    QCOMPARE(namedUi.actionStart->parent(), &named);
}

void TestForm::slotsBoundByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QString>("slot");

    // Tags are the slot names, which SlotProbe's slots record through __func__.
    const auto row = [](const char *name, const char *signal, const char *slot) {
        QTest::newRow(slot) << QString(name) << QByteArray(signal) << QString(slot);
    };
    row("startPushButton", "clicked()", "on_startPushButton_clicked");
    row("resetPushButton", "clicked()", "on_resetPushButton_clicked");
    row("exitPushButton", "clicked()", "on_exitPushButton_clicked");
    row("PITtoolButton", "clicked()", "on_PITtoolButton_clicked");
    row("actionStart", "triggered()", "on_actionStart_triggered");
    row("actionExit", "triggered()", "on_actionExit_triggered");
    row("actionReset", "triggered()", "on_actionReset_triggered");
    // The dock carries two signals, each bound to a slot of its own.
    row("logDockWidget", "visibilityChanged(bool)", "on_logDockWidget_visibilityChanged");
    row("radioButtonUART", "clicked(bool)", "on_radioButtonUART_clicked");
    row("radioButtonJTAG", "clicked(bool)", "on_radioButtonJTAG_clicked");
    row("PITcheckBox", "clicked(bool)", "on_PITcheckBox_clicked");
    row("coreDumpReadRadioButton", "clicked(bool)", "on_coreDumpReadRadioButton_clicked");
    row("flashRadioButton", "clicked(bool)", "on_flashRadioButton_clicked");
    row("logDockWidget", "topLevelChanged(bool)", "on_logDockWidget_topLevelChanged");
    row("cdM4DirBrowserToolButton", "clicked()", "on_cdM4DirBrowserToolButton_clicked");
    row("cdHxuDirBrowserToolButton", "clicked()", "on_cdHxuDirBrowserToolButton_clicked");
    row("actionAbout_ReDuruvAzazuzer", "triggered()", "on_actionAbout_ReDuruvAzazuzer_triggered");
    row("actionSave_Restore", "triggered(bool)", "on_actionSave_Restore_triggered");
    row("clearLogPushButton", "clicked()", "on_clearLogPushButton_clicked");
}

void TestForm::slotsBoundByName()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, signal);
    QFETCH(QString, slot);

    // A fresh probe per row, so calls holds only what this row's signal reached.
    SlotProbe probe;
    QObject *sender = probe.findChild<QObject *>(name);
    QVERIFY(sender);
    // indexOfSignal needs the normalized signature, such as clicked(bool); -1 fails the row with
    // the signature in the message.
    const int index = sender->metaObject()->indexOfSignal(signal.constData());
    QVERIFY2(index >= 0, signal.constData());
    const QMetaMethod method = sender->metaObject()->method(index);
    // Every signal here takes either nothing or one bool, so true is passed when there is an
    // argument; invoking the signal emits it without changing the sender's state.
    if (method.parameterCount() == 1)
        QVERIFY(method.invoke(sender, Qt::DirectConnection, Q_ARG(bool, true)));
    else
        QVERIFY(method.invoke(sender, Qt::DirectConnection));

    // Exactly one slot must run, so a signal reaching a second slot fails as well as one reaching
    // none.
    QCOMPARE(probe.calls, QStringList{slot});
}

void TestForm::shortcutsTrigger_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("action");

    // Keys without a modifier; shortcutsTrigger adds Ctrl to each.
    QTest::newRow("Ctrl+S") << int(Qt::Key_S) << "actionStart";
    QTest::newRow("Ctrl+Q") << int(Qt::Key_Q) << "actionExit";
    QTest::newRow("Ctrl+R") << int(Qt::Key_R) << "actionReset";
    QTest::newRow("Ctrl+I") << int(Qt::Key_I) << "actionAbout_ReDuruvAzazuzer";
}

void TestForm::shortcutsTrigger()
{
    QFETCH(int, key);
    QFETCH(QString, action);

    QMainWindow shown;
    Ui::wzMainWindow shownUi;
    shownUi.setupUi(&shown);
    // Window shortcuts fire only in the active window, so it is shown and activated before the key
    // press.
    shown.show();
    QApplication::setActiveWindow(&shown);
    QVERIFY(QTest::qWaitForWindowActive(&shown));

    // One spy per form action, keyed by object name; the map orders them by name for the checks
    // below.
    QMap<QString, QSharedPointer<QSignalSpy>> spies;
    for (QAction *a : shown.findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly))
        spies.insert(a->objectName(), QSharedPointer<QSignalSpy>::create(a, &QAction::triggered));
    // The six direct-child actions, the same set that onlyPitCheckBoxIsDisabled walks.
    QCOMPARE(spies.size(), 6);

    QTest::keyClick(&shown, Qt::Key(key), Qt::ControlModifier);

    // Pairing each count with its action name makes a failure report which action fired or did
    // not; only the row's action may count one.
    for (auto it = spies.cbegin(); it != spies.cend(); ++it)
        QCOMPARE(qMakePair(it.key(), it.value()->count()),
                 qMakePair(it.key(), it.key() == action ? 1 : 0));
}

void TestForm::radioButtonsExcludeWithinTheirGroup()
{
    // A window of its own, so checking buttons leaves the shared window's initial states as other
    // tests expect them.
    QMainWindow other;
    Ui::wzMainWindow otherUi;
    otherUi.setupUi(&other);

    // Radio buttons exclude each other only within their parent group box: checking UART clears
    // JTAG in the mode box but leaves Flashing in the task box checked.
    otherUi.radioButtonJTAG->setChecked(true);
    otherUi.flashRadioButton->setChecked(true);
    otherUi.radioButtonUART->setChecked(true);
    QVERIFY(!otherUi.radioButtonJTAG->isChecked());
    QVERIFY(otherUi.flashRadioButton->isChecked());

    // Likewise RAM Dump Read clears Flashing while UART stays checked, and JTAG then clears UART.
    otherUi.coreDumpReadRadioButton->setChecked(true);
    QVERIFY(!otherUi.flashRadioButton->isChecked());
    QVERIFY(otherUi.radioButtonUART->isChecked());

    otherUi.radioButtonJTAG->setChecked(true);
    QVERIFY(!otherUi.radioButtonUART->isChecked());
}

void TestForm::pitCheckBoxCannotBeCleared()
{
    QMainWindow shown;
    Ui::wzMainWindow shownUi;
    shownUi.setupUi(&shown);
    shown.show();
    // Mouse events reach only a widget that is shown on screen, so the test waits for the window
    // to be exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&shown));
    QSignalSpy clicked(shownUi.PITcheckBox, &QCheckBox::clicked);

    // A disabled check box ignores the click: it stays checked and emits no clicked signal.
    QTest::mouseClick(shownUi.PITcheckBox, Qt::LeftButton);

    QVERIFY(shownUi.PITcheckBox->isChecked());
    QCOMPARE(clicked.count(), 0);
}

// Builds the application object and runs TestForm's tests; the included moc file supplies the
// meta-objects for the classes declared in this file.
QTEST_MAIN(TestForm)
#include "tst_form.moc"
