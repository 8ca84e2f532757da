#ifndef DYNAMIC_C_H
#define DYNAMIC_C_H

#include "cfgFrame.h"
#include "tvCore.h"

#include <string>

// One page of a hydraulic function group's settings, generated from the
// group's functions six rows at a time: float, cylinder, float pressure,
// relief and speed rows.
class dynamic_c : public cfgFrame
{
    Q_OBJECT

public:
    // cpage: the page within the group, from 0; pageNum: the number in the title.
    dynamic_c(FGROUP *group, int cpage, int pageNum, tvCore *&core, QWidget *parent);
    ~dynamic_c() override;

    // The group has rows beyond this page.
    bool drawNextPage() const { return hasNextPage; }
    // The page got no row.
    bool canRemovePage() const { return isBlankPage; }
    const std::string &title() const { return titleText; }

    void update() override;
    void updateStatic() override;

private:
    std::string titleText;
    bool hasNextPage;
    bool isBlankPage;
};

#endif
