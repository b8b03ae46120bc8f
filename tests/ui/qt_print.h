#pragma once
// Readable GoogleTest failure messages for the Qt types the tests compare,
// and for the tests' case tables (each row prints as its name).

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(", ").toStdString() << ']'; }
inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << '(' << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ')';
}
inline void PrintTo(const QPoint& p, std::ostream* os) { *os << '(' << p.x() << ", " << p.y() << ')'; }
inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << " x " << s.height(); }

namespace {
// The test files keep their case tables in this (per-file) unnamed namespace.
template <class Row>
auto operator<<(std::ostream& os, const Row& row) -> decltype(row.name, os)
{
    return os << row.name;
}
} // namespace
