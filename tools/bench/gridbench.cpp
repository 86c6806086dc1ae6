// Times the window's PIT choice for tables of many rows, as a person makes it: the PIT button
// is clicked, its file dialog is answered from a timer, and the clock runs from the dialog's
// acceptance until the window has handled everything the choice left pending (layout and
// painting included), which is the wait the person sees. Only the form's object names and Qt's
// own file dialog are relied on, so the grid's inner workings may change freely.
//
//     wzgridbench ROUNDS RESET_PIT PIT...
//
// Each round chooses, for every PIT in turn, RESET_PIT (a table of one row, untimed) and then
// the PIT itself (timed). One line per timed choice: "rows=N ms=T", N being the tag buttons
// that the grid shows afterwards. Run under the offscreen platform with a fresh
// XDG_CONFIG_HOME; tools/bench/bench.py does both.

#include "wzmainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>

namespace {

QElapsedTimer benchClock;
qint64 acceptedAt = -1;

// Answers the file dialog as soon as it is up, noting the time of the answer.
void answerFileDialog(const QString &path, int triesLeft)
{
    QTimer::singleShot(triesLeft == 1000 ? 0 : 2, [path, triesLeft]() {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        auto *edit =
                dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!edit) {
            if (triesLeft > 0)
                answerFileDialog(path, triesLeft - 1);
            return;
        }
        edit->setText(path);
        acceptedAt = benchClock.nsecsElapsed();
        static_cast<QDialog *>(dialog)->accept();
    });
}

int shownRows(QWidget *window)
{
    auto *group = window->findChild<QGroupBox *>(QStringLiteral("downloadFilesGroupBox"));
    return group ? group->findChildren<QToolButton *>().size() : -1;
}

// Chooses the PIT through the window; answers the milliseconds from the dialog's acceptance
// until the window is idle again, or a negative number when the dialog was never answered.
double choosePit(QToolButton *button, const QString &path)
{
    acceptedAt = -1;
    answerFileDialog(path, 1000);
    button->click();
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    const qint64 idleAt = benchClock.nsecsElapsed();
    return acceptedAt < 0 ? -1.0 : (idleAt - acceptedAt) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: wzgridbench ROUNDS RESET_PIT PIT...\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    wzMainWindow *window = wzMainWindow::getInstance();
    auto *button = window->findChild<QToolButton *>(QStringLiteral("PITtoolButton"));
    if (!button) {
        std::fprintf(stderr, "wzgridbench: the window has no PITtoolButton\n");
        return 1;
    }
    window->show();
    QCoreApplication::processEvents();
    benchClock.start();

    for (int round = 0; round < rounds; ++round) {
        for (int i = 3; i < argc; ++i) {
            if (choosePit(button, QString::fromLocal8Bit(argv[2])) < 0) {
                std::fprintf(stderr, "wzgridbench: the file dialog did not come up\n");
                return 1;
            }
            const double ms = choosePit(button, QString::fromLocal8Bit(argv[i]));
            if (ms < 0) {
                std::fprintf(stderr, "wzgridbench: the file dialog did not come up\n");
                return 1;
            }
            std::printf("rows=%d ms=%.3f\n", shownRows(window), ms);
            std::fflush(stdout);
        }
    }
    return 0;
}
