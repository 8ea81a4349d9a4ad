// The embedded browser as a module of its own: only the windowed shell loads it,
// so a process without windows never maps the web engine (about 150 MB of code).
#include <QWebEngineView>

extern "C" Q_DECL_EXPORT QWidget* tallyraCreateWebView(QWidget* parent)
{
    return new QWebEngineView(parent);
}
