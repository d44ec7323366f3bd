#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tavlimo {

class ClockTimer;
class ScreenServices;

// The window's top layer for short toasts: they ignore pointer input, stay for a fixed time
// and overlap when shown in quick succession. The root view puts one over everything.
class OverlayLayer : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlimo::ScreenServices* services READ services WRITE setServices NOTIFY servicesChanged FINAL)
    Q_PROPERTY(int toastCount READ toastCount NOTIFY toastsChanged FINAL)
public:
    static constexpr std::chrono::milliseconds checkToastLifetime{1200};
    static constexpr std::chrono::milliseconds noticeLifetime{2000};
    static constexpr qreal listBottomGap = 16;
    static constexpr qreal noticeTopGap = 60;
    static constexpr qreal bottomNoticeGap = 100;

    explicit OverlayLayer(QQuickItem* parent = nullptr);
    ~OverlayLayer() override;

    ScreenServices* services() const { return services_; }
    void setServices(ScreenServices* services);
    int toastCount() const { return int(toasts_.size()); }
    QList<QQuickItem*> toasts() const;

    // The layer of the context's window, or none.
    static OverlayLayer* of(QQuickItem* context);

    // The check-mark toast: centred 16 above the bottom of the scrolling list the context lies
    // in (once that list is laid out), else in the middle of the window.
    void showCheckToast(QQuickItem* context, const QString& text);
    // The success notice: centred 60 below the top of the navigation stack the context lies in
    // (the tab's pages), else of the window.
    void showNotice(QQuickItem* context, const QString& text);
    // The pill near the bottom: centred 100 above the bottom of the window, for 2 seconds.
    void showBottomNotice(const QString& text);

signals:
    void servicesChanged();
    void toastsChanged();

private:
    struct Toast {
        QPointer<QQuickItem> item;
        std::unique_ptr<ClockTimer> removal;
    };

    QQuickItem* create(const QString& component, const QString& text);
    // The rectangle of the nearest ancestor of `context` that inherits `className` and has a
    // size, in this layer's coordinates.
    std::optional<QRectF> areaOf(QQuickItem* context, const char* className) const;
    void keep(QQuickItem* toast, std::chrono::milliseconds lifetime);
    void remove(QQuickItem* toast);

    ScreenServices* services_ = nullptr;
    std::vector<Toast> toasts_;
};

// The toasts as the views call them: Toasts.clipboardToast(item, text), Toasts.notice(item,
// text) and Toasts.bottomNotice(item, text). Without an overlay layer in the item's window
// they show nothing.
class Toasts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    Q_INVOKABLE void clipboardToast(QQuickItem* context, const QString& text);
    Q_INVOKABLE void notice(QQuickItem* context, const QString& text);
    Q_INVOKABLE void bottomNotice(QQuickItem* context, const QString& text);
};

} // namespace tavlimo
