// Forced into every source of the core library. The core builds without Qt so that every
// rule can be tested without a window: Qt's headers are not on its include path, and linking
// Qt into it (which defines QT_CORE_LIB) stops the build here.
#pragma once
#if defined(QT_CORE_LIB) || defined(QT_WIDGETS_LIB) || defined(QT_GUI_LIB)
#error "Qt must not be used in the core library"
#endif
