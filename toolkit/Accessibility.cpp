// SPDX-License-Identifier: MIT
#include "toolkit/Accessibility.h"

#include "toolkit/Graphics.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFileInfo>
#include <QWidget>

namespace {

// Gives picture controls an accessible interface of their own. Once InstallAccessibleInterfaces
// has registered programInterface as a factory, Qt asks it for interfaces, and it answers for
// TImage widgets with a graphic named by the widget's accessibleName alone.
class TImageAccessible : public QAccessibleWidget
{
public:
    explicit TImageAccessible(QWidget *image) : QAccessibleWidget(image, QAccessible::Graphic) { }

    // Only the control's own name: a label nearby must not name the picture.
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return widget()->accessibleName();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface *programInterface(const QString &className, QObject *object)
{
    // isWidgetType makes the static_cast valid; a null answer leaves the object to Qt's other
    // factories.
    if (className == QLatin1String("TImage") && object && object->isWidgetType())
        return new TImageAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

void InstallAccessibleInterfaces()
{
    static bool installed = false;
    if (installed)
        return;
    QAccessible::installFactory(programInterface);
    // Set last, so later calls return before a second registration.
    installed = true;
}

QString PictureAccessibleName(const TPicture &picture)
{
    if (!picture.Graphic() || !picture.Source().IsValid())
        return QString();
    return QFileInfo(picture.FileName()).fileName();
}
