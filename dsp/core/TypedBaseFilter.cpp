/*
 * Emits the double instantiation that the header's extern template declaration promises.
 */
#include "TypedBaseFilter.h"

namespace Brelt
{
template class TypedBaseFilter<double>;
}
