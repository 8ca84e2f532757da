#ifndef BODY_C_H
#define BODY_C_H

#include "BodyRows.h"
#include "cfgFrame.h"
#include "tvCore.h"

class QHideEvent;

// One of the two settings pages of the active spreader body: flow limits,
// open or closed loop, calibration values with their catch-test runs, and
// the spinner settings of the directional bodies. A flow being adjusted runs
// its output at the limit being set, as a test, while its dialog is open.
class body_c : public cfgFrame
{
    Q_OBJECT

public:
    typedef BodyRows::Row CFG_TYPE;

    // b: the active body (null gives an empty, skipped page); pg: 0 first page, 1 second.
    body_c(Body *b, uint8_t pg, tvCore *&core, QWidget *parent);
    ~body_c() override;

    // Builds the widget(s) of one row at row pos; a calibration row also
    // puts its "Calibrate" button at pos + 1.
    void genStdObj(CFG_TYPE t, uint8_t pos);

    void update() override;
    void updateStatic() override;

    QString titleText() const;

public slots:
    void runAugerCal();
    void runAuger2Cal();
    void runPreWetCal();
    void runAntiIceCal();
    void laneCalOnChange();
    void preWetRun();
    void flowRun();
    void preWetCalRun(bool running);

protected:
    void hideEvent(QHideEvent *event) override;

private slots:
    // A flow dialog is opening: the test timer runs from the first step.
    void armTestTimer();
    void stopTestLevels();

private:
    struct CalRun;
    void runCal(const CalRun &c);
    void buildPage(int pg);
    void rowTitle(uint8_t row, const char *text);
    void boundSpinDistance();

    Body *body;
    QWidget *pwin;
    uint8_t page;
};

#endif
