#include "wzmainwindow.h"

#include "fileprobe.h"
#include "flashimagehandler.h"
#include "ui_wzmainwindow.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStatusBar>
#include <QToolButton>

namespace {

QSpacerItem *newRowSpacer()
{
    return new QSpacerItem(13, 19, QSizePolicy::Fixed, QSizePolicy::Minimum);
}

} // namespace

void wzMainWindow::on_PITtoolButton_clicked()
{
    if (isFlashingInProgress())
        return;
    // Refused at once while another run uses the folder. It is not held while the person
    // chooses, nor after a choice that loads no table: a run started meanwhile goes on.
    if (!holdAppFolder())
        return;
    folderLock.release();
    pitFilePath = QFileDialog::getOpenFileName(this, tr("Open PIT File"), imagesDir,
                                               tr("PIT files (*.xml)"));
    ui->PITlineEdit->setText(pitFilePath);

    delete imageHandler;
    imageHandler = new FlashImageHandler(false);
    // A cancelled dialog writes nothing: loadPit refuses the empty path by itself.
    const bool held = pitFilePath.isEmpty() || holdAppFolder();
    if (!held || !pitPathIsRegularFileOrNothing(pitFilePath) ||
        !imageHandler->loadPit(pitFilePath)) {
        folderLock.release();
        // The rows of an earlier table must not stay over a handler that lacks their tags.
        clearImageRows();
        ui->downloadFilesGroupBox->setEnabled(false);
        return;
    }

    appendLog("PIT binary file generated ...");
    ui->progressBar->reset();
    ui->downloadFilesGroupBox->setEnabled(true);
    imagesDir = dirOfFile(pitFilePath);
    createImageRows();
    fitIntoScreen();
}

// Everything runs on the main thread: opening a FIFO would block until a writer comes, a device
// may never end. Only a regular file, or a path where nothing is (which fails to open at once),
// is opened; anything else is refused as a file that cannot be opened.
bool wzMainWindow::pitPathIsRegularFileOrNothing(const QString &path)
{
    const FileKind kind = fileKindAt(path, true);
    if (kind == FileKind::Nothing || kind == FileKind::Regular)
        return true;
    setLogColor("red");
    appendLog("Failed to open the pit XML");
    setLogColor("black");
    return false;
}

// Refused while another run uses the application folder: then nothing of the window changes.
bool wzMainWindow::holdAppFolder()
{
    if (folderLock.acquire())
        return true;
    const QString message = folderLock.refusalMessage();
    setLogColor("red");
    appendLog(message);
    setLogColor("black");
    showAsWritten(QMessageBox::Critical, message);
    return false;
}

void wzMainWindow::createImageRows()
{
    clearImageRows();
    const QMap<QString, QString> *remembered = tagPaths.value(ui->PITlineEdit->text(), nullptr);
    const QMap<QString, PitEntry> table = imageHandler->pitTags();
    // The widget inside the scroll area that holds the grid. Hidden while the rows are made, it
    // shows them and lays them out once, not once per widget.
    QWidget *group = ui->gridLayout->parentWidget();
    group->hide();

    int r = 0;
    bool anyFilled = false;
    for (auto it = table.constBegin(); it != table.constEnd(); ++it, ++r) {
        auto *row = new ImageRow;
        row->tag = it.key();
        imageRows.insert(row->tag, row);

        row->checkBox = new QCheckBox(group);
        ui->gridLayout->addWidget(row->checkBox, r, 0);
        connect(row->checkBox, SIGNAL(clicked(bool)), this, SLOT(on_ImagecheckBox_clicked(bool)));

        row->spacer1 = newRowSpacer();
        ui->gridLayout->addItem(row->spacer1, r, 1);

        row->button = new QToolButton(group);
        QSizePolicy policy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        policy.setHorizontalStretch(0);
        policy.setVerticalStretch(0);
        row->button->setSizePolicy(policy);
        ui->gridLayout->addWidget(row->button, r, 2);
        // Shown as written: a lone ampersand would be read as a mnemonic.
        row->button->setText(QString(row->tag).replace('&', "&&"));
        connect(row->button, SIGNAL(clicked(bool)), this, SLOT(on_ImageButton_clicked()));

        row->spacer2 = newRowSpacer();
        ui->gridLayout->addItem(row->spacer2, r, 3);

        row->pathEdit = new QLineEdit(group);
        ui->gridLayout->addWidget(row->pathEdit, r, 4);
        row->pathEdit->setReadOnly(true);

        row->checkBox->setEnabled(false);
        if (remembered && remembered->contains(row->tag)) {
            row->pathEdit->setText(remembered->value(row->tag));
            row->checkBox->setEnabled(true);
            anyFilled = true;
        }
    }

    selectAllCheckBox = new QCheckBox(group);
    ui->gridLayout->addWidget(selectAllCheckBox, r, 0);
    selectAllCheckBox->setEnabled(anyFilled);
    selectAllCheckBox->setChecked(false);
    connect(selectAllCheckBox, SIGNAL(clicked(bool)), this, SLOT(on_SelectAll_clicked(bool)));
    selectAllSpacer = newRowSpacer();
    ui->gridLayout->addItem(selectAllSpacer, r, 1);
    selectAllLabel = new QLabel(tr("Select All"), group);
    ui->gridLayout->addWidget(selectAllLabel, r, 2);
    group->show();
    placeRowsInTabOrder();
}

void wzMainWindow::placeRowsInTabOrder()
{
    // New widgets join the end of the focus chain; Tab goes from the PIT row through the rows as
    // they are shown instead, then on to what follows the grid.
    QWidget *previous = ui->PITlineEdit;
    for (const ImageRow *row : qAsConst(imageRows)) {
        for (QWidget *next :
             {static_cast<QWidget *>(row->checkBox), static_cast<QWidget *>(row->button),
              static_cast<QWidget *>(row->pathEdit)}) {
            setTabOrder(previous, next);
            previous = next;
        }
    }
    setTabOrder(previous, selectAllCheckBox);
}

void wzMainWindow::clearImageRows()
{
    // Taken out from the end first: removing one item at a time by search would make clearing
    // quadratic in the rows. The grid holds nothing but the rows.
    while (ui->gridLayout->count() > 0) {
        QLayoutItem *item = ui->gridLayout->takeAt(ui->gridLayout->count() - 1);
        // The spacers are the rows' own items, destroyed with their rows below.
        if (item->widget())
            delete item;
    }
    for (ImageRow *row : qAsConst(imageRows)) {
        delete row->checkBox;
        delete row->spacer1;
        delete row->button;
        delete row->spacer2;
        delete row->pathEdit;
        delete row;
    }
    imageRows.clear();

    if (selectAllCheckBox) {
        delete selectAllCheckBox;
        delete selectAllLabel;
        delete selectAllSpacer;
        selectAllCheckBox = nullptr;
        selectAllLabel = nullptr;
        selectAllSpacer = nullptr;
    }
}

void wzMainWindow::on_ImageButton_clicked()
{
    if (isFlashingInProgress())
        return;
    auto *button = qobject_cast<QToolButton *>(sender());
    const QString tag = button ? button->text().replace("&&", "&") : QString();
    const QString path = QFileDialog::getOpenFileName(this, tr("Open Image File"), imagesDir,
                                                      tr("Image files (*.*)"));
    ImageRow *row = imageRows.value(tag, nullptr);
    if (path.isEmpty() || !row)
        return;

    row->checkBox->setEnabled(true);
    row->checkBox->setChecked(true);
    row->pathEdit->setText(path);
    imagesDir = dirOfFile(path);

    if (ui->actionSave_Restore->isChecked()) {
        const QString key = ui->PITlineEdit->text();
        if (!tagPaths.contains(key))
            tagPaths.insert(key, new QMap<QString, QString>);
        tagPaths.value(key)->insert(tag, path);
    }
    updateSelectAllState();
}

void wzMainWindow::on_ImagecheckBox_clicked(bool checked)
{
    ImageRow *row = nullptr;
    for (ImageRow *candidate : qAsConst(imageRows)) {
        if (candidate->checkBox == sender()) {
            row = candidate;
            break;
        }
    }
    if (isFlashingInProgress()) {
        if (row)
            row->checkBox->setChecked(!checked);
    } else if (row && checked && row->pathEdit->text().isEmpty()) {
        QMessageBox::warning(this, tr("Orvanta"), tr("Select the Image File."), QMessageBox::Ok,
                             QMessageBox::NoButton);
        row->checkBox->setChecked(false);
    }
    updateSelectAllState();
}

void wzMainWindow::updateSelectAllState()
{
    if (!selectAllCheckBox)
        return;
    bool anyEnabled = false;
    bool allTicked = true;
    for (const ImageRow *row : qAsConst(imageRows)) {
        if (!row->checkBox->isEnabled())
            continue;
        anyEnabled = true;
        allTicked = allTicked && row->checkBox->isChecked();
    }
    selectAllCheckBox->setEnabled(anyEnabled);
    if (anyEnabled)
        selectAllCheckBox->setChecked(allTicked);
}

void wzMainWindow::on_SelectAll_clicked(bool checked)
{
    for (ImageRow *row : qAsConst(imageRows)) {
        if (row->checkBox->isEnabled())
            row->checkBox->setChecked(checked);
    }
}

void wzMainWindow::on_PITcheckBox_clicked(bool checked)
{
    if (isFlashingInProgress())
        return;
    if (!checked || !ui->PITlineEdit->text().isEmpty())
        return;
    QMessageBox::warning(this, tr("Orvanta"), tr("Select the PIT File."), QMessageBox::Ok,
                         QMessageBox::NoButton);
    ui->PITcheckBox->setChecked(false);
}

void wzMainWindow::resetWindow()
{
    ui->logTextBrowser->clear();
    ui->progressBar->reset();
    ramDumpProcess.close();
    ui->downloadFilesGroupBox->setEnabled(false);
    pitFilePath.clear();
    ui->PITlineEdit->clear();
    clearImageRows();
    ui->writeProtect->setChecked(false);
    statusBar()->clearMessage();
}

void wzMainWindow::on_resetPushButton_clicked()
{
    if (isFlashingInProgress())
        return;
    delete tagPaths.take(ui->PITlineEdit->text());
    resetWindow();
}

void wzMainWindow::on_actionReset_triggered()
{
    if (isFlashingInProgress())
        return;
    resetWindow();
}

QString wzMainWindow::dirOfFile(const QString &path)
{
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    return info.exists() ? info.absolutePath() : QString();
}
