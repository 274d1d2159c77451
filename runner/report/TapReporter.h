// TAP 13: a test point a step, each with its YAML block.
#pragma once

#include "model/RunListener.h"

#include <cstdio>
#include <string>
#include <string_view>

class TapReporter : public RunListener
{
public:
    explicit TapReporter(std::FILE *out);
    void portFailed(const QString &port, const QString &what, const QString &error) override;
    void step(const StepRecord &step) override;
    void finished(bool interrupted) override;

private:
    // A test point's first lines, up to its YAML block's keys.
    void open(bool ok);
    void key(const char *name, QStringView quoted);
    void key(const char *name, std::string_view plain);
    void write();
    std::FILE *out_;
    int count_ = 0;
    std::string point_; // the point being written, its room kept between points
};
