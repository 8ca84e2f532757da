#ifndef WINDOW_H
#define WINDOW_H

#include <QWidget>
#include <map>
#include <string>

class tvCore;

// Base of every page the window manager stacks. A page registers its widgets
// by key in namedObjects so its refreshes find them again; a key nobody
// registered yields no widget and the caller skips that step.
class Window : public QWidget
{
    Q_OBJECT

public:
    // `core` is the owner's pointer, held by reference so all pages see the same core.
    Window(tvCore *&core, QWidget *parent);
    ~Window() override;

    // The widget registered under `key`, or null.
    QWidget *named(const std::string &key) const;

public slots:
    virtual void fastUpdate() = 0;   // every 50 ms: fast read-outs
    virtual void slowUpdate() = 0;   // every second: states, colours, enables
    virtual void updateStatic() = 0; // when shown or its layout must be rebuilt

protected:
    std::map<std::string, QWidget *> namedObjects;
    tvCore *&csys;
    QWidget *root;
};

#endif
