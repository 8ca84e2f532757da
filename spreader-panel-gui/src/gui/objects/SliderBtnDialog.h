#ifndef SLIDERBTNDIALOG_H
#define SLIDERBTNDIALOG_H

#include "BoundFlag.h"
#include "SliderDialog.h"

// The slider dialog with three boom toggles (left, centre, right), so the
// booms can run while a flow is adjusted.
class SliderBtnDialog : public SliderDialog
{
    Q_OBJECT

public:
    SliderBtnDialog(BoundFlag t1, BoundFlag t2, BoundFlag t3, int y, SLIDER_CONFIG *c, QWidget *parent);
    ~SliderBtnDialog() override;

public slots:
    void hb1Clicked(bool chk);
    void hb2Clicked(bool chk);
    void hb3Clicked(bool chk);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    BoundFlag trig1, trig2, trig3;
};

#endif
