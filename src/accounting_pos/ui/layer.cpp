// Anchors the layer library; the real sources are listed in cmake/units.
namespace tarnu {}
