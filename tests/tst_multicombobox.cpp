/*
 * Tests QMultiComboBox from the outside. Its entries live in a QListWidget on a separate popup
 * frame, which is reached through showPopup and activePopupWidget. The shown text is checked by
 * comparing a grab of the box with a grab of a same-sized reference box given that text through
 * setDisplayText. addItem writes to standard output, so StdoutCapture silences or records that
 * output and puts the real stream back on finish or destruction. The cases cover the meta-object,
 * ticks kept as item data, the text after clear, elision and tooltip, what a check-box change does
 * to ticks and selection, the popup's geometry, and use from the keyboard alone.
 */
#include "qmulticombobox.h"

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QtTest>

#include <cstdio>
#include <iostream>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// A second descriptor for the same stream, kept so that standard output can be pointed back at it
// after a redirection.
int duplicateFd(int fd)
{
#ifdef Q_OS_WIN
    return _dup(fd);
#else
    return dup(fd);
#endif
}

// Makes descriptor `to` refer to whatever `from` refers to; the platform's own names differ, the
// behaviour is the same.
void redirectFd(int from, int to)
{
#ifdef Q_OS_WIN
    _dup2(from, to);
#else
    dup2(from, to);
#endif
}

void closeFd(int fd)
{
#ifdef Q_OS_WIN
    _close(fd);
#else
    close(fd);
#endif
}

// Sends everything written to standard output into a temporary file until finish() answers it.
class StdoutCapture
{
public:
    // Both the C++ and the C buffers are flushed before the switch, so text written earlier
    // reaches the real output and not the file. Then standard output's descriptor is saved and
    // pointed at the temporary file.
    StdoutCapture() : file(std::tmpfile())
    {
        std::cout.flush();
        std::fflush(stdout);
        saved = duplicateFd(fileno(stdout));
        redirectFd(fileno(file), fileno(stdout));
    }
    // Calling finish here lets a scoped capture named quiet restore standard output at the end of
    // its block without any explicit call.
    ~StdoutCapture() { finish(); }

    // Flushes before switching back so buffered text lands in the file. It rewinds because the
    // writes left the shared file position at the end, then reads in 256-byte chunks. Clearing
    // file makes any later call, including the destructor's, return the same bytes without
    // touching descriptors again.
    QByteArray finish()
    {
        if (!file)
            return captured;
        std::cout.flush();
        std::fflush(stdout);
        redirectFd(saved, fileno(stdout));
        closeFd(saved);
        std::rewind(file);
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            captured.append(buffer, int(n));
        std::fclose(file);
        file = nullptr;
        return captured;
    }

private:
    FILE *file;
    // Holds the duplicate of the real standard output from construction until finish closes it.
    int saved = -1;
    QByteArray captured;
};

// The entries are kept in the list of the popup frame, which is no child of the box; showing the
// popup is the way to reach it.
QListWidget *entryList(QMultiComboBox &box)
{
    // activePopupWidget names the popup only while it is shown, so it is read between show and
    // hide. The list is looked up afterwards on the hidden frame, which popupSitsBelowTheBox shows
    // still exists after hidePopup.
    box.showPopup();
    QWidget *popup = QApplication::activePopupWidget();
    box.hidePopup();
    return popup ? popup->findChild<QListWidget *>() : nullptr;
}

QImage look(QMultiComboBox &box)
{
    return box.grab().toImage();
}

// How a box of the same size looks when it shows text.
QImage lookWithText(const QMultiComboBox &box, const QString &text)
{
    // A minimum width of 0 lets the resize to the tested box's size take effect even when that box
    // is narrow, so both grabs have equal size.
    QMultiComboBox reference;
    reference.setDisplayText(text);
    reference.setMinimumWidth(0);
    reference.resize(box.size());
    return look(reference);
}

// Entry order in the cases below follows this list, so index 1 is always COM2.
const QStringList ports = {"COM1", "COM2", "COM3"};

} // namespace

class TestMultiComboBox : public QObject
{
    Q_OBJECT

private slots:
    void newBoxShowsNotSet();
    void metaObjectOffersSignalAndSlots();
    void addItem_data();
    void addItem();
    void addItemWritesOneLineEach();
    void clearKeepsShownText();
    void setDisplayText_data();
    void setDisplayText();
    void scanItemSelect_data();
    void scanItemSelect();
    void initStyleOptionTakesWidgetOnly();
    void popupSitsBelowTheBox_data();
    void popupSitsBelowTheBox();
    void popupTakesTheKeyboard();
};

void TestMultiComboBox::newBoxShowsNotSet()
{
    QMultiComboBox box;
    box.resize(200, 30);
    QCOMPARE(box.count(), 0);
    // A pixel-for-pixel match with a box that was given "Not Set" explicitly.
    QCOMPARE(look(box), lookWithText(box, "Not Set"));
    // The comparison means something only if the text shows at all.
    QVERIFY(look(box) != lookWithText(box, ""));

    QListWidget *list = entryList(box);
    QVERIFY(list);
    QCOMPARE(list->selectionMode(), QAbstractItemView::MultiSelection);
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectItems);
    QVERIFY(list->selectedItems().isEmpty());
}

void TestMultiComboBox::metaObjectOffersSignalAndSlots()
{
    const QMetaObject &mo = QMultiComboBox::staticMetaObject;
    QCOMPARE(mo.className(), "QMultiComboBox");
    QCOMPARE(mo.superClass(), &QComboBox::staticMetaObject);
    // The offset skips QComboBox's methods, so exactly three are declared by the class itself: a
    // signal first, then two public slots.
    QCOMPARE(mo.methodCount() - mo.methodOffset(), 3);

    const QMetaMethod changed = mo.method(mo.methodOffset());
    QCOMPARE(changed.methodSignature(), QByteArray("itemChanged()"));
    QCOMPARE(changed.methodType(), QMetaMethod::Signal);
    const QMetaMethod scan = mo.method(mo.methodOffset() + 1);
    QCOMPARE(scan.methodSignature(), QByteArray("scanItemSelect(QListWidgetItem*)"));
    QCOMPARE(scan.methodType(), QMetaMethod::Slot);
    QCOMPARE(scan.access(), QMetaMethod::Public);
    const QMetaMethod init = mo.method(mo.methodOffset() + 2);
    QCOMPARE(init.methodSignature(), QByteArray("initStyleOption(QStyleOptionComboBox*)"));
    QCOMPARE(init.methodType(), QMetaMethod::Slot);
    QCOMPARE(init.access(), QMetaMethod::Public);
}

void TestMultiComboBox::addItem_data()
{
    QTest::addColumn<QVariant>("userData");
    QTest::addColumn<bool>("ticked");

    QTest::newRow("true") << QVariant(true) << true;
    QTest::newRow("false") << QVariant(false) << false;
    QTest::newRow("no value") << QVariant() << false;
    QTest::newRow("number 1") << QVariant(1) << true;
    QTest::newRow("number 0") << QVariant(0) << false;
    QTest::newRow("text true") << QVariant("true") << true;
}

void TestMultiComboBox::addItem()
{
    QFETCH(QVariant, userData);
    QFETCH(bool, ticked);

    QMultiComboBox box;
    box.resize(200, 30);
    QSignalSpy changed(&box, &QMultiComboBox::itemChanged);
    {
        StdoutCapture quiet;
        // A fixed ticked entry first, so index 1 is checked on its own and index 0 shows adding
        // one entry does not alter another.
        box.addItem("COM7", QVariant(true));
        box.addItem("COM9", userData);
    }

    QCOMPARE(box.count(), 2);
    QCOMPARE(box.itemText(1), QString("COM9"));
    const QVariant data = box.itemData(1);
    QCOMPARE(data.userType(), int(QMetaType::Bool));
    QCOMPARE(data.toBool(), ticked);
    QCOMPARE(box.itemData(0).toBool(), true);

    QListWidget *list = entryList(box);
    QVERIFY(list);
    QCOMPARE(list->count(), 2);
    QVERIFY(list->item(1)->flags() & Qt::ItemIsUserCheckable);
    QCOMPARE(list->item(1)->checkState(), ticked ? Qt::Checked : Qt::Unchecked);

    // The base class's own list stays empty, and adding changes neither the text nor the ticks.
    QCOMPARE(box.QComboBox::count(), 0);
    // Adding never emits itemChanged, even for an entry that arrives ticked.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(look(box), lookWithText(box, "Not Set"));
}

void TestMultiComboBox::addItemWritesOneLineEach()
{
    QMultiComboBox box;
    StdoutCapture capture;
    box.addItem("COM1", QVariant(true));
    box.addItem("COM2", QVariant(false));
    const QByteArray out = capture.finish();

    // Exactly one fixed line per call, whatever the text or data; nothing else is printed.
    QCOMPARE(out, QByteArray("QMultiComboBox::addItem\nQMultiComboBox::addItem\n"));
}

void TestMultiComboBox::clearKeepsShownText()
{
    QMultiComboBox box;
    box.resize(200, 30);
    {
        StdoutCapture quiet;
        for (const QString &port : ports)
            box.addItem(port, QVariant(true));
    }
    box.setDisplayText("COM1, COM2, COM3");
    const QImage before = look(box);

    // clear removes the entries but not the text set before, so the grab must match the one taken
    // with three ports shown.
    box.clear();

    QCOMPARE(box.count(), 0);
    QCOMPARE(entryList(box)->count(), 0);
    QCOMPARE(look(box), before);
}

void TestMultiComboBox::setDisplayText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pointSize");

    QTest::newRow("one port") << "COM1" << 0;
    QTest::newRow("three ports") << "COM1, COM2, COM3" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("large font") << "COM1, COM2" << 24;
    QStringList many;
    for (int i = 1; i <= 32; ++i)
        many << "COM" + QString::number(i);
    // About 180 characters, far wider than any box, to force elision.
    QTest::newRow("32 ports") << many.join(", ") << 0;
}

void TestMultiComboBox::setDisplayText()
{
    QFETCH(QString, text);
    QFETCH(int, pointSize);

    QMultiComboBox box;
    if (pointSize > 0) {
        QFont font = box.font();
        font.setPointSize(pointSize);
        box.setFont(font);
    }
    // Measured before any text is set, so the comparison below proves the hint does not grow with
    // the text.
    const QSize emptyBox = box.minimumSizeHint();
    box.setDisplayText(text);

    // The width never depends on the ports: the text is cut to the box, in full in the tooltip.
    QCOMPARE(box.minimumWidth(), 0);
    QCOMPARE(box.minimumSizeHint(), emptyBox);
    QCOMPARE(box.toolTip(), text);
    if (pointSize == 0) {
        box.resize(300, 30);
        // Holds for the empty text too: setting "" does not bring back "Not Set".
        QVERIFY(look(box) != lookWithText(box, "Not Set"));
        QStyleOptionComboBox option;
        option.initFrom(&box);
        const QRect field = box.style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                        QStyle::SC_ComboBoxEditField, &box);
        // The expected drawing is the text cut on the right to the edit field's width less two
        // pixels.
        const QString shown = box.fontMetrics().elidedText(text, Qt::ElideRight, field.width() - 2);
        // At 300 pixels with the default font the short rows (under 40 characters, such as "COM1,
        // COM2, COM3" at 16) fit whole, and only the 32-port text is cut.
        QCOMPARE(shown == text, text.size() < 40);
        QCOMPARE(look(box), lookWithText(box, shown));
    }
}

void TestMultiComboBox::scanItemSelect_data()
{
    QTest::addColumn<QList<bool>>("ticks");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("changedEntry");
    QTest::addColumn<int>("newState");
    QTest::addColumn<QList<bool>>("expectedTicks");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<int>("emitted");

    // Stored as int because the column is int; the test casts back to Qt::CheckState.
    const int on = Qt::Checked;
    const int off = Qt::Unchecked;
    // Rule traced by the rows: the changed entry and every selected entry take the new state, with
    // PartiallyChecked counting as unticked. The selection is then cleared, and itemChanged fires
    // once per entry whose tick actually changes. For example, in "selected entry already as
    // ticked" only entry 0 changes, so it fires once.
    QTest::newRow("untick the middle, none selected")
            << QList<bool>{true, true, true} << QList<int>{} << 1 << off
            << QList<bool>{true, false, true} << "COM1, COM3" << 1;
    QTest::newRow("untick the middle, the others selected")
            << QList<bool>{true, true, true} << QList<int>{0, 2} << 1 << off
            << QList<bool>{false, false, false} << "" << 3;
    QTest::newRow("untick the last ticked") << QList<bool>{false, true, false} << QList<int>{} << 1
                                            << off << QList<bool>{false, false, false} << "" << 1;
    QTest::newRow("tick one, another selected")
            << QList<bool>{false, false, false} << QList<int>{2} << 0 << on
            << QList<bool>{true, false, true} << "COM1, COM3" << 2;
    QTest::newRow("tick the selected entry itself")
            << QList<bool>{false, false, false} << QList<int>{1} << 1 << on
            << QList<bool>{false, true, false} << "COM2" << 1;
    QTest::newRow("selected entry already as ticked")
            << QList<bool>{false, false, true} << QList<int>{2} << 0 << on
            << QList<bool>{true, false, true} << "COM1, COM3" << 1;
    QTest::newRow("partially checked counts as unticked")
            << QList<bool>{true, true, true} << QList<int>{0} << 2 << int(Qt::PartiallyChecked)
            << QList<bool>{false, true, false} << "COM2" << 2;
}

void TestMultiComboBox::scanItemSelect()
{
    QFETCH(QList<bool>, ticks);
    QFETCH(QList<int>, selected);
    QFETCH(int, changedEntry);
    QFETCH(int, newState);
    QFETCH(QList<bool>, expectedTicks);
    QFETCH(QString, expectedText);
    QFETCH(int, emitted);

    QMultiComboBox box;
    box.resize(300, 30);
    {
        StdoutCapture quiet;
        for (int i = 0; i < ports.size(); ++i)
            box.addItem(ports.at(i), QVariant(ticks.at(i)));
    }
    QListWidget *list = entryList(box);
    QVERIFY(list);
    for (int index : selected)
        list->item(index)->setSelected(true);
    // Created after the selection is made, so only the effects of the check-state change are
    // counted.
    QSignalSpy changed(&box, &QMultiComboBox::itemChanged);

    // What the user's click on a check box does.
    list->item(changedEntry)->setCheckState(Qt::CheckState(newState));

    QList<bool> nowTicked;
    for (int i = 0; i < box.count(); ++i)
        nowTicked << box.itemData(i).toBool();
    QCOMPARE(nowTicked, expectedTicks);
    QVERIFY(list->selectedItems().isEmpty());
    QCOMPARE(changed.count(), emitted);
    // Text and tooltip both list the ticked ports in entry order, joined by ", ", and are empty
    // when none is ticked.
    QCOMPARE(look(box), lookWithText(box, expectedText));
    QCOMPARE(box.toolTip(), expectedText);
}

void TestMultiComboBox::initStyleOptionTakesWidgetOnly()
{
    QMultiComboBox box;
    box.resize(150, 25);
    // Editable true and no frame are the opposite of QStyleOptionComboBox's defaults, so copying
    // them would be visible below.
    box.setEditable(true);
    box.setFrame(false);

    QStyleOptionComboBox option;
    box.initStyleOption(&option);

    QCOMPARE(option.rect, box.rect());
    QCOMPARE(option.direction, box.layoutDirection());
    QVERIFY(option.state & QStyle::State_Enabled);
    // The combo-box fields keep the option's defaults, whatever the box says.
    const QStyleOptionComboBox defaults;
    QCOMPARE(option.editable, defaults.editable);
    QCOMPARE(option.frame, defaults.frame);
    QCOMPARE(option.currentText, defaults.currentText);
}

void TestMultiComboBox::popupSitsBelowTheBox_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("entries");

    QTest::newRow("120 wide, empty") << 120 << 0;
    QTest::newRow("120 wide, three entries") << 120 << 3;
    // Forty entries still give a 200-pixel-high popup; the height does not follow the entry count.
    QTest::newRow("250 wide, forty entries") << 250 << 40;
}

void TestMultiComboBox::popupSitsBelowTheBox()
{
    QFETCH(int, width);
    QFETCH(int, entries);

    QWidget window;
    window.setGeometry(100, 80, 400, 300);
    QMultiComboBox box(&window);
    box.setGeometry(30, 40, width, 24);
    {
        StdoutCapture quiet;
        for (int i = 0; i < entries; ++i)
            box.addItem(QString("COM%1").arg(i + 1), QVariant(true));
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    box.showPopup();
    QWidget *popup = QApplication::activePopupWidget();
    QVERIFY(popup);
    QVERIFY(popup->isVisible());
    // The base class's own view stays hidden; only the separate frame opens.
    QVERIFY(!box.view()->isVisible());
    QCOMPARE(popup->geometry(),
             QRect(box.mapToGlobal(QPoint(0, box.height())), QSize(width + 1, 200)));
    QListWidget *list = popup->findChild<QListWidget *>();
    QVERIFY(list);
    QCOMPARE(list->count(), entries);
    // The list fills the whole frame with no margin.
    QCOMPARE(list->geometry(), popup->rect());

    box.hidePopup();
    QVERIFY(!popup->isVisible());
}

// Keys as the window system delivers them, to the popup while one is open.
static void press(QWidget *window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Sent through the window handle, so the event takes the window-system path, which delivers it
    // to the open popup rather than straight to a widget.
    QTest::keyClick(window->windowHandle(), key, modifiers);
}

// Without a mouse: the popup opens from the box, Up and Down move through the entries, Space
// ticks or unticks the current one, Return and Escape close it.
void TestMultiComboBox::popupTakesTheKeyboard()
{
    QWidget window;
    window.resize(300, 200);
    QMultiComboBox box(&window);
    box.setGeometry(10, 10, 150, 24);
    {
        StdoutCapture quiet;
        for (const QString &port : ports)
            box.addItem(port, QVariant(true));
    }
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    box.setFocus();
    QVERIFY(box.hasFocus());

    // Alt+Down on the focused box opens the popup; a plain Down is then needed to reach COM2,
    // whose tick Space removes.
    press(&window, Qt::Key_Down, Qt::AltModifier);
    QWidget *popup = QApplication::activePopupWidget();
    QVERIFY(popup && popup->isVisible());
    press(popup, Qt::Key_Down);
    press(popup, Qt::Key_Space);
    QCOMPARE(box.itemData(1).toBool(), false);
    press(popup, Qt::Key_Return);
    QVERIFY(!popup->isVisible());
    // After Return closes the popup, focus is back on the box, so the next Alt+Down reaches it.
    QVERIFY(box.hasFocus());

    press(&window, Qt::Key_Down, Qt::AltModifier);
    QVERIFY(popup->isVisible());
    // The list keeps its current entry: COM3, COM2, then COM1.
    press(popup, Qt::Key_Down);
    press(popup, Qt::Key_Space);
    press(popup, Qt::Key_Up);
    press(popup, Qt::Key_Space);
    press(popup, Qt::Key_Up);
    press(popup, Qt::Key_Space);
    press(popup, Qt::Key_Escape);
    QVERIFY(!popup->isVisible());

    // COM3 and COM1 unticked, and COM2 ticked again after the first round removed its tick, gives
    // false, true, false.
    QCOMPARE(QList<bool>() << box.itemData(0).toBool() << box.itemData(1).toBool()
                           << box.itemData(2).toBool(),
             QList<bool>() << false << true << false);
    // Keyboard ticking leaves no selection behind, the same as the check-box path in
    // scanItemSelect.
    QVERIFY(popup->findChild<QListWidget *>()->selectedItems().isEmpty());
}

// Creates the QApplication that the widgets, grabs and popups need, then runs every private slot.
QTEST_MAIN(TestMultiComboBox)
#include "tst_multicombobox.moc"
