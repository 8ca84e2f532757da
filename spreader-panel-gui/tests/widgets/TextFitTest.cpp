#include "WidgetFixture.h"

#include "LongestValues.h"
#include "TextFit.h"

#include <QFile>
#include <QFrame>
#include <QLabel>

class TextFitTest : public WidgetFixture
{
};

// A label that breaks its own lines draws the text as it lays it out, not as
// TextFit measured it: in the panel's style, what TextFit shows fits that
// layout, for row titles of the configuration pages and message lines.
TEST_F(TextFitTest, LabelsFitAsTheyLayOutTheirText)
{
    QFile css(QString::fromStdString(root->path("/trelvan/config/style.css")));
    ASSERT_TRUE(css.open(QIODevice::ReadOnly));
    const QString before = qApp->styleSheet();
    qApp->setStyleSheet(QString::fromLatin1(css.readAll()));
    QFrame headers(host.get());
    headers.setObjectName("cfgheaders");
    headers.setGeometry(0, 0, 165, 272);
    headers.show();
    const QString texts[] = {
        "ABRASIVEGR SANDMIXMAG Float",
        "MAGNESIUMC CALCIUMCHL Float Pressure",
        QString::fromStdString(LongestValues::name(10, 1) + " " + LongestValues::name(10, 2) + " Cylinder"),
        QString::fromStdString(LongestValues::phrase(32)),
        "Plow Lift Speed",
    };
    const QSize cells[] = {{155, 35}, {145, 30}, {120, 40}};
    for (const QSize &cell : cells)
        for (const QString &text : texts) {
            SCOPED_TRACE(text.toStdString() + " in " + std::to_string(cell.width()) + "x" +
                         std::to_string(cell.height()));
            QLabel l(&headers);
            l.setGeometry(QRect(QPoint(0, 7), cell));
            l.setWordWrap(true);
            l.show();
            TextFit::setText(&l, text);
            EXPECT_LE(l.heightForWidth(l.width()), l.height()) << "shown as '" << l.text().toStdString() << "'";
            EXPECT_EQ(TextFit::fullText(&l), text);
        }
    qApp->setStyleSheet(before);
}
