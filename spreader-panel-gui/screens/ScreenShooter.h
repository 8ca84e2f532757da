#ifndef SCREENSHOOTER_H
#define SCREENSHOOTER_H

#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QWidget;
class TempRoot;
class tvCore;

// Renders pages, widgets and dialogs to <out>/<name>.png for people to look
// at. The core lives in a throw-away root and holds known, plausible values.
class ScreenShooter
{
public:
    explicit ScreenShooter(const QString &outDir);
    ~ScreenShooter();
    ScreenShooter(const ScreenShooter &) = delete;
    ScreenShooter &operator=(const ScreenShooter &) = delete;

    // The core, filled; pages take it by reference to the pointer.
    tvCore *&core();
    // A shown 480 x 272 top-level parent for pages and dialogs.
    QWidget *host();
    // Renders w (shown and laid out first) to <name>.png.
    void shoot(const QString &name, QWidget *w);
    // open() shows a modal dialog (exec(), or a constructor that runs itself).
    // Once it is up, the screen behind with the dialog on top is saved as
    // <name>.png and the dialog is closed so that open() returns.
    void shootModal(const QString &name, std::function<void()> open);

    // A second pass over the screens: each file name takes `suffix`, and
    // `fill` is laid over the values each group sets (finishFill).
    void setVariant(const QString &suffix, std::function<void(tvCore &)> fill);
    bool inVariant() const { return !suffix_.isEmpty(); }
    // Called by a group once it has set its own values.
    void finishFill();

    int saved() const { return saved_; }
    int failed() const { return failed_; }

private:
    bool save(const QString &name, QWidget *w);
    void fillCore();

    QString outDir_;
    QString suffix_;
    std::function<void(tvCore &)> variantFill_;
    std::unique_ptr<TempRoot> root_;
    tvCore *core_ = nullptr;
    QWidget *host_ = nullptr;
    int saved_ = 0, failed_ = 0;
};

// One group of screens, run by TvScreens in the order the files were linked.
struct ScreenGroup {
    const char *name;
    void (*fn)(ScreenShooter &);
};
std::vector<ScreenGroup> &screenGroups();
struct ScreenGroupRegistrar {
    ScreenGroupRegistrar(const char *name, void (*fn)(ScreenShooter &)) { screenGroups().push_back({name, fn}); }
};

// TV_SCREENS(myScreens) { s.shoot("name", widget); }
#define TV_SCREENS(fn)                                                  \
    static void fn(ScreenShooter &s);                                   \
    static const ScreenGroupRegistrar fn##Registrar_(#fn, &fn);         \
    static void fn([[maybe_unused]] ScreenShooter &s)

#endif
