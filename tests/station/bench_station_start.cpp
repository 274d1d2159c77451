// zentu-station's start to its window beside the bench's, with a records file
// of 10 to 300,000 runs of its own: the window lists the station's latest
// runs when it opens, which must cost the same whatever the file holds.
// Figures, not a test. Run by hand under X (xvfb-run -a):
//
//   bench_station_start [STARTS] [ZENTU-STATION] [ZENTU-BENCH]
//
// The file is made by the station under test (its schema and indexes), then
// filled here to each size, as a line writes runs: a unit's runs a few
// seconds apart, some failed, some aborted.
#include "RunnerTesting.h"
#include "WindowStart.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace window_start;

// Runs firstRun..lastRun of station S1, each its unit's (two runs a unit).
const char *const FillSql = R"(
WITH RECURSIVE n(i) AS (SELECT ?1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2)
INSERT OR IGNORE INTO units (serial, first_seen)
SELECT printf('SN-%07d', i / 2), strftime('%Y-%m-%dT%H:%M:%fZ', 1765000000 + i * 17, 'unixepoch')
FROM n;
WITH RECURSIVE n(i) AS (SELECT ?1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2)
INSERT INTO runs (run_id, serial, serial_from, port, station, operator, script, script_sha256,
                  runner_version, library_version, firmware, device_id, started_at, ended_at,
                  status, result, reason, line)
SELECT lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || substr(hex(randomblob(2)), 2)
             || '-a' || substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6))),
       printf('SN-%07d', i / 2), 'label', 'UNIT1', 'S1', 'Ana', 'check.zs',
       'ab9690095b174bd4100b1856ab403c239ddfdbb86ae37a9223fb6d689bd09d65', '1.0.0',
       'libZentu.so.1.0.0', '9.9.9', '001',
       strftime('%Y-%m-%dT%H:%M:%fZ', 1765000000 + i * 17, 'unixepoch'),
       strftime('%Y-%m-%dT%H:%M:%fZ', 1765000000 + i * 17 + 15, 'unixepoch'),
       CASE WHEN i % 23 = 0 THEN 'aborted' ELSE 'complete' END,
       CASE WHEN i % 23 = 0 THEN 'error' WHEN i % 7 = 0 THEN 'fail' ELSE 'pass' END,
       CASE WHEN i % 23 = 0 THEN 'no answer' ELSE '' END, 'device'
FROM n;
)";

// Adds runs from..to (1-based) to the file; empty, or why not.
std::string fill(const QString &path, int from, int to)
{
    sqlite3 *db = nullptr;
    std::string why;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        why = sqlite3_errmsg(db);
        sqlite3_close(db);
        return why;
    }
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    const char *sql = FillSql;
    while (why.empty() && *sql) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, &sql) != SQLITE_OK) {
            why = sqlite3_errmsg(db);
        } else if (stmt) {
            sqlite3_bind_int(stmt, 1, from);
            sqlite3_bind_int(stmt, 2, to);
            if (sqlite3_step(stmt) != SQLITE_DONE)
                why = sqlite3_errmsg(db);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_exec(db, why.empty() ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return why;
}

class Bench : public RunnerTesting
{
public:
    int run(int starts, const std::string &station, const std::string &bench)
    {
        Display *display = XOpenDisplay(nullptr);
        if (!display) {
            std::fprintf(stderr, "no X display (run under xvfb-run -a)\n");
            return 1;
        }
        if (!setUpStation())
            return 1;
        qputenv("ZENTU_PORT_DIR", ports_->path().toLocal8Bit());
        startSim("UNIT1");
        const QString config = work_->filePath("config"), db = work_->filePath("records.db");
        QDir().mkpath(config + "/zentu-station");
        QFile file(config + "/zentu-station/station.conf");
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write("[station]\nname = S1\nscript = " + writeScript("getId == 001\n").toUtf8() +
                   "\ndb = " + db.toUtf8() + "\n[fixture1]\nport = UNIT1\nname = Berço 1\n");
        file.close();
        qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
        const std::vector<std::string> stationArgs = {station, "--operator", "Ana"};
        // Its first start makes the file, as this station makes it; and warms
        // both programs' libraries.
        if (measure(display, stationArgs, 500).startMs < 0 ||
            measure(display, {bench}).startMs < 0) {
            std::fprintf(stderr, "%s or %s showed no window\n", station.c_str(), bench.c_str());
            return 1;
        }
        std::printf("%d starts each, alternating, medians; the file filled between sizes\n",
                    starts);
        std::printf("%10s %9s %14s %12s %8s %11s\n", "runs", "file", "zentu-station", "zentu-bench",
                    "ratio", "station RSS");
        int filled = 0;
        for (const int runs : {10, 10000, 100000, 300000}) {
            if (const std::string why = fill(db, filled + 1, runs); !why.empty()) {
                std::fprintf(stderr, "filling the file: %s\n", why.c_str());
                return 1;
            }
            filled = runs;
            std::vector<double> stationMs, benchMs, rss;
            for (int i = 0; i < starts; ++i) {
                const Run s = measure(display, stationArgs, 300),
                          b = measure(display, {bench}, 300);
                if (s.startMs < 0 || b.startMs < 0) {
                    std::fprintf(stderr, "a window did not come\n");
                    return 1;
                }
                stationMs.push_back(s.startMs);
                benchMs.push_back(b.startMs);
                rss.push_back(double(s.rssKiB));
            }
            std::printf("%10d %6.0f MB %11.1f ms %9.1f ms %8.2f %7.1f MiB\n", runs,
                        double(QFileInfo(db).size()) / 1e6, median(stationMs), median(benchMs),
                        median(stationMs) / median(benchMs), median(rss) / 1024);
            std::fflush(stdout);
        }
        std::printf("target: zentu-station within 1.3 times zentu-bench at every size\n");
        tearDownStation();
        XCloseDisplay(display);
        return 0;
    }
};

} // namespace

int main(int argc, char **argv)
{
    const int starts = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string station = argc > 2 ? argv[2] : ZENTU_STATION_PATH;
    const std::string bench = argc > 3 ? argv[3] : ZENTU_BENCH_PATH;
    Bench b;
    return b.run(starts, station, bench);
}
