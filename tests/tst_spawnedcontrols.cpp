// SPDX-License-Identifier: MIT
// Button1 spawns a button, an edit box and a label at reproducible random places;
// Button2 moves every spawned control 10 pixels down.
#include "mainwindow/TForm1.h"
#include "support/MainWindow.h"
#include "toolkit/Classes.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/ExtCtrls.h"
#include "toolkit/Forms.h"
#include "toolkit/Random.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Drives the real main window with mouse clicks and checks where the controls it creates appear,
// how they are stacked and how they move. Spawned controls are recognised among the window's
// children by a tag of 1, then sorted by widget class. Every row gets a new window and a random
// generator reset to 0, which is what makes fixed coordinates possible. Error boxes are diverted
// into a list that the tests compare with the expected texts.
QList<QWidget *> spawned(const QWidget *window)
{
    QList<QWidget *> result;
    const QObjectList children = window->children();
    for (QObject *child : children)
        if (Tag(child) == 1)
            result << qobject_cast<QWidget *>(child);
    return result;
}

// Spawned controls of one kind, in the order they were made.
template<class Kind>
QList<Kind *> spawnedOfKind(const QWidget *window)
{
    QList<Kind *> result;
    for (QWidget *control : spawned(window))
        if (auto *ofKind = qobject_cast<Kind *>(control))
            result << ofKind;
    return result;
}

// Position among the window's children: later ones draw on top.
qsizetype stackingOrder(const QWidget *control)
{
    // The index in the parent's child list, which Qt paints from first to last. The const_cast is
    // needed because the list holds non-const pointers; nothing is modified.
    return control->parentWidget()->children().indexOf(const_cast<QWidget *>(control));
}

} // namespace

class TestSpawnedControls : public QObject
{
    Q_OBJECT

private:
    // Declared before the window, so it is destroyed after it and the directory outlasts a window
    // still open.
    QTemporaryDir m_temp;
    std::unique_ptr<TForm1> m_window;
    QStringList m_errors;

private slots:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        // Set before init opens the first window, so code reading TEMP from then on gets the
        // temporary directory.
        qputenv("TEMP", m_temp.path().toLocal8Bit());
        TApplication::SetErrorBoxPresenter(
                [this](const QString &, const QString &text) { m_errors << text; });
    }

    // Each test is a fresh run: a new window and a generator that was never seeded.
    void init()
    {
        RandSeed() = 0;
        // Cleared before the window opens, so an error raised while opening counts against the
        // current test.
        m_errors.clear();
        m_window = OpenMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup() { CloseMainWindow(m_window); }

    void moveBeforeAnySpawnMovesNothing()
    {
        QList<QRect> before;
        // A copy of the child list, used for both passes, so the two geometry lists pair up widget
        // by widget.
        const QObjectList children = m_window->children();
        for (QObject *child : children)
            if (auto *widget = qobject_cast<QWidget *>(child))
                before << widget->geometry();
        QTest::mouseClick(m_window->Button2, Qt::LeftButton);
        QList<QRect> after;
        for (QObject *child : children)
            if (auto *widget = qobject_cast<QWidget *>(child))
                after << widget->geometry();
        QCOMPARE(after, before);
        QVERIFY(m_errors.isEmpty());
    }

    void placesOfTheFirstTwoClicks_data()
    {
        QTest::addColumn<int>("click");
        QTest::addColumn<QPoint>("button");
        QTest::addColumn<QPoint>("edit");
        QTest::addColumn<QPoint>("label");
        // These coordinates hold only for a generator starting at 0 and for a fixed order of
        // random draws. Adding, removing or reordering a draw in the spawning code changes them.
        QTest::newRow("first click") << 1 << QPoint(0, 12) << QPoint(344, 81) << QPoint(109, 268);
        QTest::newRow("second click")
                << 2 << QPoint(127, 64) << QPoint(148, 170) << QPoint(32, 189);
    }

    void placesOfTheFirstTwoClicks()
    {
        QFETCH(int, click);
        QFETCH(QPoint, button);
        QFETCH(QPoint, edit);
        QFETCH(QPoint, label);
        // The second row replays the first click too, because its window and generator are new.
        // The checks below then look at the latest click's controls.
        for (int i = 0; i < click; ++i)
            QTest::mouseClick(m_window->Button1, Qt::LeftButton);
        QCOMPARE(spawned(m_window.get()).size(), 3 * click);
        // value returns null when the index is out of range, so a missing control fails the check
        // below instead of crashing.
        auto *newButton = spawnedOfKind<QPushButton>(m_window.get()).value(click - 1);
        auto *newEdit = spawnedOfKind<QLineEdit>(m_window.get()).value(click - 1);
        auto *newLabel = spawnedOfKind<QLabel>(m_window.get()).value(click - 1);
        QVERIFY(newButton && newEdit && newLabel);
        const QList<QWidget *> last = { newButton, newEdit, newLabel };
        QCOMPARE(newButton->pos(), button);
        QCOMPARE(newEdit->pos(), edit);
        QCOMPARE(newLabel->pos(), label);
        QCOMPARE(newButton->size(), QSize(75, 25));
        QVERIFY(newButton->text().isEmpty());
        // The width is fixed, but the height depends on the style and font in use, so it is taken
        // from the control itself.
        QCOMPARE(newEdit->size(), QSize(121, newEdit->sizeHint().height()));
        QVERIFY(newEdit->text().isEmpty());
        QVERIFY(newLabel->text().isEmpty());
        // sized as its empty caption: one space of its font wide, one line high
        const QFontMetrics labelMetrics(newLabel->font());
        QCOMPARE(newLabel->width(), labelMetrics.horizontalAdvance(QLatin1Char(' ')));
        QCOMPARE(newLabel->height(), labelMetrics.height());
        for (QWidget *control : last) {
            QCOMPARE(control->parentWidget(), m_window.get());
            QVERIFY(control->isVisible());
        }
        // Windowed controls draw above pictures and labels; the label stays beneath them.
        QVERIFY(stackingOrder(newButton) > stackingOrder(m_window->ImageVO));
        QVERIFY(stackingOrder(newLabel) < stackingOrder(m_window->ListeImage));
        // With the check above, this places the label between two existing controls: over AImage
        // and under ListeImage. A label simply added last would end up on top of both.
        QVERIFY(stackingOrder(newLabel) > stackingOrder(m_window->AImage));
    }

    void moveShiftsEverySpawnedControl_data()
    {
        QTest::addColumn<int>("clicks");
        QTest::newRow("one spawn") << 1;
        QTest::newRow("four spawns") << 4;
    }

    void moveShiftsEverySpawnedControl()
    {
        QFETCH(int, clicks);
        // Counts all children, tagged or not, so a click that left an extra untagged object behind
        // would be noticed.
        const int ownedBefore = m_window->children().size();
        for (int i = 0; i < clicks; ++i)
            QTest::mouseClick(m_window->Button1, Qt::LeftButton);
        QCOMPARE(m_window->children().size(), ownedBefore + 3 * clicks);
        const QList<QWidget *> controls = spawned(m_window.get());
        QCOMPARE(controls.size(), 3 * clicks);
        QList<QPoint> before;
        for (QWidget *control : controls)
            before << control->pos();
        const QRect listBefore = m_window->ListeImage->geometry();

        QTest::mouseClick(m_window->Button2, Qt::LeftButton);
        QTest::mouseClick(m_window->Button2, Qt::LeftButton);
        // Two clicks of 10 pixels each, so y grows by 20 and x stays.
        for (int i = 0; i < controls.size(); ++i)
            QCOMPARE(controls[i]->pos(), before[i] + QPoint(0, 20));
        // The list does not carry the tag, so it must stay where it is.
        QCOMPARE(m_window->ListeImage->geometry(), listBefore);
        QVERIFY(m_errors.isEmpty());
    }

    void aTaggedComponentThatIsNoControlIsAnInvalidCast()
    {
        // A plain QObject, tagged like a spawned control but not a widget. The window owns it and
        // deletes it on closing.
        auto *stray = new QObject(m_window.get());
        SetTag(stray, 1);
        QTest::mouseClick(m_window->Button2, Qt::LeftButton);
        // Compared right after the click without waiting, so the error must be reported while the
        // click is handled, and exactly once.
        QCOMPARE(m_errors, QStringList { QStringLiteral("Transtypage de classe incorrect.") });
    }
};

QTEST_MAIN(TestSpawnedControls)
#include "tst_spawnedcontrols.moc"
