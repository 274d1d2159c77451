// The report's histograms: bins of a round width on the tick grid, a step's
// limits on their edges where the limits allow, and each value in the bin
// its decimal falls in.
#include "records/Histogram.h"

#include <QTest>

#include <cmath>

namespace {

bool isRound(const RoundStep &step)
{
    return step.units == 1 || step.units == 2 || step.units == 5 || step.units == 25;
}

bool isEdge(const Histogram &h, double x)
{
    for (qsizetype i = 0; i <= h.counts.size(); ++i)
        if (h.edge(i) == x)
            return true;
    return false;
}

} // namespace

class TestHistogram : public QObject
{
    Q_OBJECT

private slots:
    void roundBins_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<double>("axisFrom");
        QTest::addColumn<std::optional<double>>("low");
        QTest::addColumn<std::optional<double>>("high");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("tick");
        QTest::addColumn<double>("first"); // edge; NaN: not checked
        QTest::addColumn<double>("last");
        using L = std::optional<double>;
        // Both limits: LOW - T/4 .. HIGH + T/4.
        QTest::addRow("4..6") << 3.5 << 6.5 << 3.5 << L(4) << L(6) << 0.1 << 0.5 << 3.5 << 6.5;
        QTest::addRow("-3..3") << -4.5 << 4.5 << -4.5 << L(-3) << L(3) << 0.5 << 1.0 << -4.5 << 4.5;
        QTest::addRow("18..30") << 15.0 << 33.0 << 15.0 << L(18) << L(30) << 1.0 << 2.0 << 15.0
                                << 33.0;
        QTest::addRow("80..120") << 70.0 << 130.0 << 70.0 << L(80) << L(120) << 2.5 << 10.0 << 70.0
                                 << 130.0;
        QTest::addRow("3..3.7, ticks on the limits beyond ten")
            << 2.825 << 3.875 << 2.825 << L(3) << L(3.7) << 0.05 << 0.1 << 2.8 << 3.9;
        // No round grid holds both: round bins all the same.
        QTest::addRow("4.03..6.07")
            << 3.52 << 6.58 << 3.52 << L(4.03) << L(6.07) << 0.1 << 0.5 << 3.5 << 6.6;
        QTest::addRow("one value, no limit")
            << 2.1 << 2.1 << 2.1 << L() << L() << 0.01 << 0.05 << double(NAN) << double(NAN);
        QTest::addRow("the low limit only")
            << 0.5 << 3.2 << 0.5 << L(0.5) << L() << 0.1 << 0.5 << 0.5 << 3.2;
        // A time: its axis from zero, its bins over its values.
        QTest::addRow("times from zero")
            << 100.0 << 100.5 << 0.0 << L() << L() << 0.025 << 20.0 << 100.0 << 100.5;
        QTest::addRow("no square overflows")
            << 5.0 << 1e199 << 5.0 << L() << L() << 5e197 << 2e198 << 0.0 << 1e199;
    }

    void roundBins()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(double, axisFrom);
        QFETCH(std::optional<double>, low);
        QFETCH(std::optional<double>, high);
        QFETCH(double, width);
        QFETCH(double, tick);
        QFETCH(double, first);
        QFETCH(double, last);
        const Histogram h = roundHistogram(from, to, axisFrom, low, high);
        QVERIFY(isRound(h.width) && isRound(h.tick));
        QCOMPARE(h.width.value(), width);
        QCOMPARE(h.tick.value(), tick);
        if (!std::isnan(first)) {
            QCOMPARE(h.low(), first);
            QCOMPARE(h.end(), last);
        }
        QVERIFY(h.low() <= from && h.end() >= to);
        QVERIFY2(h.counts.size() >= 8 && h.counts.size() <= 50,
                 qPrintable(QString::number(h.counts.size())));
        // Every tick is an edge.
        const double parts = h.tick.value() / h.width.value();
        QCOMPARE(parts, std::round(parts));
        // The limits on edges, where a round grid holds them.
        for (const auto &limit : {low, high})
            if (limit && QByteArray(QTest::currentDataTag()) != "4.03..6.07")
                QVERIFY2(isEdge(h, *limit), qPrintable(QString::number(*limit)));
    }

    // Each decimal of the grid in the bin it starts, though the sum of the
    // first edge and many widths would come out a hair away from it.
    void decimalsOnEdges()
    {
        Histogram h = roundHistogram(3.5, 6.5, 3.5, std::nullopt, std::nullopt);
        QCOMPARE(h.counts.size(), 30);
        for (int i = 0; i < 30; ++i)
            h.add(QString::number(3.5 + 0.1 * i, 'f', 1).toDouble());
        for (int i = 0; i < 30; ++i)
            QVERIFY2(h.counts[i] == 1, qPrintable(QString::number(h.edge(i))));
    }

    void valuesAtTheEdges_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("bin"); // -1 below, -2 above
        QTest::addRow("the low limit: the bin from it") << 4.0 << 5;
        QTest::addRow("the high limit, which passes: the bin up to it") << 6.0 << 24;
        QTest::addRow("just above the high limit") << 6.01 << 25;
        QTest::addRow("the first edge") << 3.5 << 0;
        QTest::addRow("the last edge: the last bin") << 6.5 << 29;
        QTest::addRow("below every bin") << 3.49 << -1;
        QTest::addRow("above every bin") << 6.51 << -2;
        QTest::addRow("far above") << 1e199 << -2;
        QTest::addRow("an infinity") << double(INFINITY) << -2;
        QTest::addRow("no number") << double(NAN) << -2;
    }

    void valuesAtTheEdges()
    {
        QFETCH(double, value);
        QFETCH(int, bin);
        Histogram h = roundHistogram(3.5, 6.5, 3.5, 4.0, 6.0);
        h.add(value, 3);
        QCOMPARE(h.below, bin == -1 ? 3 : 0);
        QCOMPARE(h.above, bin == -2 ? 3 : 0);
        for (qsizetype i = 0; i < h.counts.size(); ++i)
            QCOMPARE(h.counts[i], i == bin ? 3 : 0);
    }
};

QTEST_GUILESS_MAIN(TestHistogram)
#include "tst_histogram.moc"
