#include "qmulticombobox.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QListWidgetItem>
#include <QPoint>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVBoxLayout>

#include <iostream>

namespace {

// While the popup is open it has the keyboard, as a combo box's own list has: Return and Enter
// close it like Escape (the list would pass them on unused).
class PopupKeys : public QObject
{
public:
    PopupKeys(QMultiComboBox *box, QListWidget *list) : QObject(box), box(box)
    {
        list->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape)
            return false;
        box->hidePopup();
        return true;
    }

private:
    QMultiComboBox *box;
};

} // namespace

QMultiComboBox::QMultiComboBox(QWidget *parent)
    : QComboBox(parent), popupHeight(200), displayText("Not Set"), popupFrame(nullptr, Qt::Popup),
      listWidget(nullptr)
{
    listWidget.setSelectionMode(QAbstractItemView::MultiSelection);
    listWidget.setSelectionBehavior(QAbstractItemView::SelectItems);
    listWidget.clearSelection();

    QVBoxLayout *layout = new QVBoxLayout(&popupFrame);
    layout->addWidget(&listWidget);
    layout->setContentsMargins(0, 0, 0, 0);

    connect(&listWidget, SIGNAL(itemChanged(QListWidgetItem *)), this,
            SLOT(scanItemSelect(QListWidgetItem *)));
    new PopupKeys(this, &listWidget);
}

QMultiComboBox::~QMultiComboBox()
{
    // Destroying the entries must not rebuild the text of a box that is going away.
    listWidget.disconnect();
}

void QMultiComboBox::setDisplayText(QString text)
{
    // The box is as wide as the layout makes it, whatever the number of ports: the text is cut to
    // that width when painted, and the tooltip holds all of it.
    displayText = text;
    setToolTip(displayText);
    updateGeometry();
    repaint();
}

void QMultiComboBox::addItem(const QString &text, const QVariant &userData)
{
    std::cout << "QMultiComboBox::addItem" << std::endl;

    // Not yet in the list, so setting the check state here reports no change.
    QListWidgetItem *item = new QListWidgetItem(text);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(userData.toBool() ? Qt::Checked : Qt::Unchecked);
    listWidget.insertItem(listWidget.count(), item);
}

int QMultiComboBox::count() const
{
    return listWidget.count();
}

QString QMultiComboBox::itemText(int index) const
{
    return listWidget.item(index)->text();
}

QVariant QMultiComboBox::itemData(int index) const
{
    return QVariant(listWidget.item(index)->checkState() == Qt::Checked);
}

void QMultiComboBox::clear()
{
    listWidget.clear();
}

void QMultiComboBox::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));

    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The style draws the label one pixel in from each side of its field.
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                QStyle::SC_ComboBoxEditField, this);
    option.currentText = fontMetrics().elidedText(displayText, Qt::ElideRight, field.width() - 2);

    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void QMultiComboBox::showPopup()
{
    const QPoint topLeft = mapToGlobal(QPoint(0, height()));
    popupFrame.setGeometry(topLeft.x(), topLeft.y(), width() + 1, popupHeight);
    popupFrame.raise();
    popupFrame.show();
    // Up and Down start from the first entry; Space ticks the current one.
    if (!listWidget.currentItem() && listWidget.count() > 0)
        listWidget.setCurrentRow(0, QItemSelectionModel::NoUpdate);
    listWidget.setFocus(Qt::PopupFocusReason);
}

void QMultiComboBox::hidePopup()
{
    popupFrame.hide();
}

void QMultiComboBox::scanItemSelect(QListWidgetItem *item)
{
    displayText = "";
    for (int i = 0; i < listWidget.count(); ++i) {
        const QListWidgetItem *entry = listWidget.item(i);
        if (entry->checkState() == Qt::Checked)
            displayText += entry->text() + ", ";
    }
    displayText.chop(2);
    setToolTip(displayText);

    // A tick given to one entry goes to every selected entry as well. Each change re-enters this
    // slot through the list's signal, which rebuilds the text and clears what is still selected.
    const QList<QListWidgetItem *> selected = listWidget.selectedItems();
    for (QListWidgetItem *entry : selected) {
        entry->setCheckState(item->checkState() == Qt::Checked ? Qt::Checked : Qt::Unchecked);
        entry->setSelected(false);
    }

    emit itemChanged();
}

void QMultiComboBox::initStyleOption(QStyleOptionComboBox *option)
{
    option->initFrom(this);
}
