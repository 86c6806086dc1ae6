#ifndef WZMAINWINDOW_H
#define WZMAINWINDOW_H

#include <QMainWindow>
#include <QString>

// The single main window. The engine reaches it only through getInstance and the four report
// operations below.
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

private:
    explicit wzMainWindow(QWidget *parent = nullptr);
};

#endif // WZMAINWINDOW_H
