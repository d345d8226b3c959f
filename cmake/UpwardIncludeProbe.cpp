// Built with the include path of detection/ alone, by the `upward-include` test, which
// expects the compiler to refuse it: quantification/ lies above detection/, so none of its
// headers may be found from there.
#include "RuvezAnalysis.h"
