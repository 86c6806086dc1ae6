#ifndef QMULTICOMBOBOX_H
#define QMULTICOMBOBOX_H

#include <QComboBox>
#include <QFrame>
#include <QListWidget>
#include <QString>
#include <QVariant>

class QListWidgetItem;
class QPaintEvent;
class QStyleOptionComboBox;

// A combo box whose popup is a list of check boxes: the user ticks any number of entries and the
// closed box shows the ticked ones joined by ", ". The entries live in the popup's own list, so
// the item functions below hide those of QComboBox and work on that list.
class QMultiComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit QMultiComboBox(QWidget *parent = nullptr);
    ~QMultiComboBox() override;

    void setDisplayText(QString text);

    void addItem(const QString &text, const QVariant &userData = QVariant());
    int count() const;
    QString itemText(int index) const;
    QVariant itemData(int index) const;
    void clear();

    void paintEvent(QPaintEvent *event) override;
    void showPopup() override;
    void hidePopup() override;

signals:
    void itemChanged();

public slots:
    void scanItemSelect(QListWidgetItem *item);
    void initStyleOption(QStyleOptionComboBox *option);

private:
    int popupHeight;
    QString displayText;
    // Declared before listWidget: the list is the frame's child, so it must go first.
    QFrame popupFrame;
    QListWidget listWidget;
};

#endif // QMULTICOMBOBOX_H
