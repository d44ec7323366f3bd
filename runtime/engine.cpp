/*
 * Builds the runtime in dependency order: the messenger pair and the view come first, because the
 * lifecycle tracker and the window channel are given pointers to both. Teardown starts with the
 * view, while both messengers still exist.
 */
#include "runtime/engine.h"

#include "runtime/window_channel.h"

#include <QQmlEngine>

namespace tavlimo::runtime {

Engine::Engine()
{
    auto [host, app] = BinaryMessenger::createPair();
    hostMessenger_ = std::move(host);
    appMessenger_ = std::move(app);
    view_ = std::make_unique<QQuickView>();
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->setColor(Qt::white);
    view_->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    lifecycle_ = new LifecycleTracker(hostMessenger_.get(), view_.get(), this);
    WindowChannel::install(hostMessenger_.get(), view_.get());
}

Engine::~Engine()
{
    // The root items may reach library objects; they go before anything else.
    view_.reset();
}

bool Engine::setRootView(const QUrl& source, const QVariantMap& initialProperties)
{
    // Must come before setSource(), which creates the root object: initial properties are applied
    // during that creation.
    view_->setInitialProperties(initialProperties);
    view_->setSource(source);
    if (view_->status() == QQuickView::Error) {
        for (const QQmlError& error : view_->errors())
            qWarning().noquote() << error.toString();
        return false;
    }
    return view_->rootObject() != nullptr;
}

void Engine::bindLibrary()
{
    if (libraryBound_)
        return;
    // Set before update(), so a nested call during the announcement returns early.
    libraryBound_ = true;
    lifecycle_->update();
}

} // namespace tavlimo::runtime
