// Listings of the attached storage for the host: the hooked functions with
// their letters and the enabled rules groups on standard output, and the
// enumeration of hooked and logged functions through a callback. The
// operations are declared in tavo_storage.h (section 12). Detached, or in
// pattern-database mode (an empty root record), the listings print nothing.
#pragma once
