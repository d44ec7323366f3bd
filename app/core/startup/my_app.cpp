/*
 * Puts the root component and its state into the runtime's window. start() publishes the locale
 * before loading the component, so the window already carries it, and the state's localeChanged
 * signal republishes it later.
 */
#include "app/core/startup/my_app.h"

#include "app/l10n/app_localizations.h"

#include <QCoreApplication>
#include <QQuickStyle>
#include <QQuickView>

namespace tavlimo {

MyApp::MyApp(runtime::Engine* runtime, RootViewServices services, Clock& clock,
             std::function<void(QQuickWindow*)> installRootWindow)
    : runtime_(runtime), state_(new MyAppState(std::move(services), clock, this)),
      installRootWindow_(std::move(installRootWindow))
{
    connect(state_, &MyAppState::localeChanged, this, &MyApp::publishLocale);
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, state_, &MyAppState::dispose);
}

MyApp::~MyApp()
{
    // aboutToQuit may have disposed of the state already; the repeated call then does nothing.
    state_->dispose();
}

bool MyApp::start()
{
    QQuickView* view = runtime_->view();
    // Qt Quick Controls needs its style chosen before any QML that uses the controls is loaded.
    QQuickStyle::setStyle(QStringLiteral("TavlimoStyle"));
    view->setTitle(state_->title());
    publishLocale();
    const bool loaded = runtime_->setRootView(rootComponent(), {{QStringLiteral("appState"), QVariant::fromValue(state_)}});
    if (installRootWindow_)
        installRootWindow_(view);
    // frameSwapped fires for each frame; only the first matters here.
    connect(view, &QQuickWindow::frameSwapped, state_, &MyAppState::onFirstFrame, Qt::SingleShotConnection);
    state_->initState();
    return loaded;
}

void MyApp::publishLocale()
{
    if (runtime_ && runtime_->view())
        runtime_->view()->setProperty(AppLocalizations::localeProperty, state_->effectiveLocale());
}

} // namespace tavlimo
