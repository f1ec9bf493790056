#include "controls/errorreport.h"

#include "controls/messagebox.h"
#include "data/values/errors.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <new>

namespace controls {

namespace {

// Eats the mouse input that reaches one window until the dispatch under way has ended.
class InputSwallower : public QObject {
public:
    explicit InputSwallower(QWidget* window) : m_window(window) { qApp->installEventFilter(this); }
    // Posted only once the error box is closed: its own event loop must not end the swallowing
    // while the click that tried to leave is still waiting to be delivered.
    void endAfterDispatch()
    {
        QTimer::singleShot(0, [self = this] { delete self; });
    }
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            if (auto* w = qobject_cast<QWidget*>(watched); w && m_window && w->window() == m_window)
                return true;
            break;
        default:
            break;
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
};

} // namespace

void handleException()
{
    try {
        throw;
    } catch (const data::Abort&) {
        // Called off by the user when asked: nothing to report.
    } catch (const data::DataError& e) {
        showErrorBox(e.message());
    } catch (const std::bad_alloc&) {
        showErrorBox(QStringLiteral("記憶體不足"));
    } catch (const std::exception& e) {
        showErrorBox(QString::fromUtf8(e.what()));
    } catch (...) {
        showErrorBox(QStringLiteral("未知的錯誤"));
    }
}

void refuseLeaving(QWidget* control)
{
    auto* swallower = new InputSwallower(control->window());
    QPointer<QWidget> self(control);
    handleException();
    swallower->endAfterDispatch();
    if (!self)
        return;
    self->setFocus(Qt::OtherFocusReason);
    if (auto* line = qobject_cast<QLineEdit*>(self.data()))
        line->selectAll();
}

} // namespace controls
