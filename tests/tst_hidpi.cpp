// SPDX-License-Identifier: MIT
// The window's texts at the scale factor of a HiDPI screen (QT_SCALE_FACTOR, 2 when unset):
// each is drawn as at 1x, only larger, and still fits its control.
#include "mainwindow/TForm1.h"
#include "support/MainWindow.h"
#include "support/Pictures.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/Forms.h"
#include "toolkit/IniFiles.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

namespace {

// A text of the window: the control it is painted on, the part of it that holds the text
// (logical pixels of the control) and how to show or remove the text.
struct Caption
{
    QWidget *control = nullptr;
    QRect area;
    std::function<void(bool shown)> show;
};

// The pixels that change when the text is removed, in pixels of image.
QRect changedPixels(const QImage &withText, const QImage &withoutText)
{
    QRect changed;
    for (int y = 0; y < withText.height(); ++y) {
        for (int x = 0; x < withText.width(); ++x) {
            if (withText.pixel(x, y) != withoutText.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
        }
    }
    return changed;
}

// The text's painted pixels as the screen shows it: from a grab of the control.
QRect paintedOnScreen(const Caption &caption)
{
    const auto shot = [&](bool shown) {
        caption.show(shown);
        return caption.control->grab(caption.area).toImage();
    };
    const QImage withText = shot(true);
    return changedPixels(withText, shot(false));
}

// The same text painted at 1x: into an image of one pixel per logical pixel.
QRect paintedAtOneToOne(const Caption &caption)
{
    const auto shot = [&](bool shown) {
        caption.show(shown);
        QImage image(caption.area.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        caption.control->render(&image, QPoint(), QRegion(caption.area));
        return image;
    };
    const QImage withText = shot(true);
    return changedPixels(withText, shot(false));
}

QString describe(const QRect &rect)
{
    return QStringLiteral("x %1..%2, y %3..%4")
            .arg(rect.left())
            .arg(rect.right() + 1)
            .arg(rect.top())
            .arg(rect.bottom() + 1);
}

} // namespace

class TestHiDpi : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_temp;
    std::unique_ptr<TForm1> m_window;
    qreal m_factor = 1;

    Caption captionOf(const QString &name)
    {
        TListView *list = m_window->ListeImage;
        if (name.startsWith(QLatin1String("row "))) {
            // "row 0 column 1": a cell of the first photo row
            const int column = name.section(QLatin1Char(' '), 3, 3).toInt();
            TListItem *item = list->Items()[0];
            const QString text = column == 0 ? item->Caption() : item->SubItems()[column - 1];
            return { list->viewport(), list->visualRect(list->model()->index(0, column)),
                     [item, column, text](bool shown) {
                         if (column == 0)
                             item->SetCaption(shown ? text : QString());
                         else
                             item->SubItems().Set(column - 1, shown ? text : QString());
                     } };
        }
        if (name.contains(QLatin1String(" header "))) {
            // "ListeImageVO header 2"
            auto *view = m_window->findChild<TListView *>(name.section(QLatin1Char(' '), 0, 0));
            const int section = name.section(QLatin1Char(' '), 2, 2).toInt();
            QHeaderView *header = view->header();
            TListColumn *column = view->Columns()[section];
            const QString text = column->Caption();
            return { header,
                     QRect(header->sectionViewportPosition(section), 0,
                           header->sectionSize(section), header->height()),
                     [column, text](bool shown) { column->SetCaption(shown ? text : QString()); } };
        }
        QWidget *control = m_window->findChild<QWidget *>(name);
        if (auto *label = qobject_cast<QLabel *>(control)) {
            const QString text = label->text();
            return { label, label->rect(),
                     [label, text](bool shown) { label->setText(shown ? text : QString()); } };
        }
        if (auto *button = qobject_cast<QPushButton *>(control)) {
            const QString text = button->text();
            return { button, button->rect(),
                     [button, text](bool shown) { button->setText(shown ? text : QString()); } };
        }
        auto *edit = qobject_cast<QLineEdit *>(control);
        const QString text = edit->text();
        return { edit, edit->rect(),
                 [edit, text](bool shown) { edit->setText(shown ? text : QString()); } };
    }

private slots:
    void initTestCase()
    {
        m_factor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
        QVERIFY2(m_factor > 1, "QT_SCALE_FACTOR is not a HiDPI factor");
        TApplication::SetErrorBoxPresenter(
                [](const QString &, const QString &text) { QFAIL(qPrintable(text)); });
        QVERIFY(m_temp.isValid());
        qputenv("TEMP", m_temp.path().toLocal8Bit());
        const QString folder = m_temp.filePath(QStringLiteral("photos"));
        QVERIFY(QDir().mkpath(folder));
        QFile photo(folder + QStringLiteral("/Vacances_été_2019.jpg"));
        QVERIFY(photo.open(QIODevice::WriteOnly));
        photo.write(SolidJpeg({ 40, 30 }, Qt::red));
        photo.close();
        TIniFile(m_temp.filePath(QStringLiteral("TForm1.ini")))
                .WriteString(QStringLiteral("Options"), QStringLiteral("PathImages"), folder);
        m_window = OpenMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QCOMPARE(m_window->devicePixelRatio(), m_factor);
        QCOMPARE(m_window->ListeImage->Items().Count(), 1);
        // no blinking text cursor in the path box
        m_window->ListeImage->setFocus();
    }

    void cleanupTestCase() { CloseMainWindow(m_window); }

    void textIsTheOneToOneTextEnlarged_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name :
             { "LbPathImage", "LbListeImage", "LbImageVO", "Button1", "Button2", "Button3",
               "TxtPathImage", "ListeImage header 0", "ListeImage header 1",
               "ListeImageVO header 0", "ListeImageVO header 1", "ListeImageVO header 2",
               "row 0 column 0", "row 0 column 1" })
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void textIsTheOneToOneTextEnlarged()
    {
        QFETCH(QString, name);
        const Caption caption = captionOf(name);
        QVERIFY(caption.control);
        const QRect oneToOne = paintedAtOneToOne(caption);
        const QRect onScreen = paintedOnScreen(caption);
        caption.show(true);
        QVERIFY2(!oneToOne.isEmpty() && !onScreen.isEmpty(), "no text painted");
        const QString figures = QStringLiteral("1x: %1; at %2: %3")
                                        .arg(describe(oneToOne))
                                        .arg(m_factor)
                                        .arg(describe(onScreen));
        qInfo().noquote() << name << figures;

        // It fits: every pixel of it inside the control's text area, on screen as at 1x.
        const QRect room(QPoint(0, 0), caption.area.size());
        QVERIFY2(room.contains(oneToOne), qPrintable(figures));
        const QRect deviceRoom(QPoint(0, 0), (QSizeF(caption.area.size()) * m_factor).toSize());
        QVERIFY2(deviceRoom.contains(onScreen), qPrintable(figures));

        if (m_factor == 2) {
            // each side where twice the 1x side lies, give or take 2 pixels
            const auto near = [](int actual, int oneToOneSide) {
                return std::abs(actual - 2 * oneToOneSide) <= 2;
            };
            QVERIFY2(near(onScreen.left(), oneToOne.left()), qPrintable(figures));
            QVERIFY2(near(onScreen.right() + 1, oneToOne.right() + 1), qPrintable(figures));
            QVERIFY2(near(onScreen.top(), oneToOne.top()), qPrintable(figures));
            QVERIFY2(near(onScreen.bottom() + 1, oneToOne.bottom() + 1), qPrintable(figures));
        } else {
            QVERIFY2(std::abs(onScreen.width() - m_factor * oneToOne.width()) <= 3,
                     qPrintable(figures));
            QVERIFY2(std::abs(onScreen.height() - m_factor * oneToOne.height()) <= 3,
                     qPrintable(figures));
        }
    }
};

int main(int argc, char *argv[])
{
    // Read once, when the application starts.
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestHiDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hidpi.moc"
