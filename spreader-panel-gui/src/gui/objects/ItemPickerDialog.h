#ifndef ITEMPICKERDIALOG_H
#define ITEMPICKERDIALOG_H

#include <QDialog>
#include <QString>
#include <string>
#include <vector>

class QPushButton;

// A modal picker of one name from a list, four to a page. It runs itself:
// the constructor returns once a name was tapped or the dialog was closed.
class ItemPickerDialog : public QDialog
{
    Q_OBJECT

public:
    // `items` is not copied and must outlive the dialog; null reads as empty.
    ItemPickerDialog(const std::vector<std::string> *items, QWidget *parent);
    ItemPickerDialog(const std::vector<std::string> &items, QWidget *parent);
    ~ItemPickerDialog() override;

    // The label of the empty entry (the stick's root, the last export). It
    // holds a '/', which no folder name can: it never reads like a folder.
    static const QString ROOT_LABEL;

    // An entry was tapped (false when the dialog was closed without a choice).
    bool picked() const { return chosen; }
    // The tapped entry as it is in the list (empty for the empty entry, which
    // is shown as "default"); empty too when nothing was picked.
    std::string pickedItem() const { return item; }

protected:
    void paintEvent(QPaintEvent *event) override;

protected slots:
    void next();
    void prev();
    void itemSelected();

private:
    void update();

    QPushButton *btns[6] = {};
    std::string item;
    bool chosen = false;
    unsigned count = 0;
    unsigned maxPages = 0;
    unsigned curPage = 0;
    const std::vector<std::string> *data;
    static const std::vector<std::string> none;
};

#endif
