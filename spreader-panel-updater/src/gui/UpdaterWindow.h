/*
 * Declares the window between the user and updateCore: its signals carry requests to the core and
 * the application, and its slots take button clicks and the core's reports.
 */
#ifndef UPDATERWINDOW_H
#define UPDATERWINDOW_H

#include <QMainWindow>
#include <QString>

class QApplication;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QShowEvent;
class updateCore;

// The updater's only control: progress, status texts and three buttons.
class UpdaterWindow : public QMainWindow
{
    Q_OBJECT
public:
    UpdaterWindow(QApplication *app, updateCore *core);

    void updateStart();

    QProgressBar *progressGui;
    QPlainTextEdit *statusGui;
    QPushButton *startBtnGui;
    QPushButton *cancelBtnGui;
    QPushButton *runAllBtnGui;

signals:
    void sendLoadConfiguration(bool reload);
    void sendStartUpdate();
    void sendCancelUpdate();
    void haltApplication();

public slots:
    void updateFinished(bool status);
    void statusMessage(QString msg);
    void updateProgress(double tick);
    void updatePackageLoaded(unsigned char mode);
    void rebootSystem();
    void startButtonAction();
    void runAllAction();
    void cancelButtonAction();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void beginRun();

    // Passed in and not deleted here, so it must outlive the window.
    updateCore *csys;
    // Sum of the ticks of the current run, as a double so that fractions are not lost.
    double curTick = 0.0;
};

#endif
