#pragma once

#include <QByteArray>

// The diagnostics page: one HTML document with its style and script inline
// (no outside resources: it must work on a desk without internet). Its script
// reads "/api/diagnostics" every RefreshSeconds and redraws.
namespace DiagnosticsPage {

constexpr int RefreshSeconds = 5;

QByteArray html();

} // namespace DiagnosticsPage
