#include "dialogue/state.h"

namespace isoconv {

ConvStateRecord ConvState;

void ClearConvState() { ConvState = ConvStateRecord(); }

}  // namespace isoconv
