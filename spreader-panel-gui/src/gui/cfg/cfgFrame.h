#ifndef CFGFRAME_H
#define CFGFRAME_H

#include <QFrame>

#include <cstdint>
#include <map>
#include <string>

class tvCore;
class ConfigManager;

// Base of every configuration page: the framed panel under the manager's
// title line, a six-row grid to place widgets on, the page's widgets by key,
// and the skip flag that the manager's paging honours. Pages keep no copy of
// a setting: their widgets write tvCore (or a Body) directly and raise a
// push flag when the edit ends.
class cfgFrame : public QFrame
{
    Q_OBJECT

public:
    // Kinds of grid cell; the values are fixed.
    enum GEOM_TYPE {
        FULL_ROW = 0,
        LABEL = 1,
        HALF_ROW_1 = 2,
        HALF_ROW_2 = 3,
        TITLE = 4,
        EDIT_TITLE = 5
    };

    static constexpr int ROW_PITCH = 35;
    static constexpr int PAGE_LEFT = 10;
    static constexpr int PAGE_TOP = 47;
    static constexpr int PAGE_WIDTH = 460;
    static constexpr int PAGE_HEIGHT = 217;

    // parent: the manager, or another widget hosting the page (then no title is set).
    cfgFrame(tvCore *&core, QWidget *parent);
    ~cfgFrame() override;

    // Live values, once a second while the page is current.
    virtual void update() = 0;
    // Title, and every bound widget shows its field again.
    virtual void updateStatic() = 0;

    // Places the widget in the grid cell of the kind at the row; LABEL and
    // TITLE also align the widget's text (when it is a label).
    void getGeometry(GEOM_TYPE kind, uint8_t row, QWidget *widget);
    // Screen height of the row, where a slider dialog opened from it is placed.
    unsigned getAbsY(uint8_t row);

    // The widget registered under the key; null when there is none.
    QWidget *findNamed(const std::string &key) const;

    // Pass the page over when paging.
    bool skip;

protected:
    // Repaints the bound widget under the key when its field changed; a key
    // that was never registered (or holds another kind of widget) is passed over.
    template <class T>
    void processNamed(const std::string &key)
    {
        if (T *w = dynamic_cast<T *>(findNamed(key)))
            w->process();
    }
    // Sets the manager's title; nothing when the page has no manager.
    void setPageTitle(const QString &text);
    // Shows the outcome alert of an operation as a popup, every time it
    // happens, in its own words when the definitions in use lack it.
    void showOutcome(const std::string &id);
    // Tells the operator what became of an action (a refusal, a busy list)
    // in the panel's message box; the page keys wait until it is closed.
    void showMessage(const QString &text);

    std::map<std::string, QWidget *> namedObjects;
    ConfigManager *cfgMgr;
    tvCore *&csys;
};

#endif
