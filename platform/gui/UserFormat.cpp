#include "platform/gui/UserFormat.h"

#include <QLocale>

namespace platform
{

QString FormatUserFixed(double value, int32_t decimals)
{
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', decimals);
}

} // namespace platform
