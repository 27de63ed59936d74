#include "draft/draft.hpp"

namespace draft {

std::expected<DraftEditSet, DraftBusy> begin_all(std::vector<DraftLayer> layers) {
    for (std::size_t k = 0; k < layers.size(); ++k) {
        if (layers[k].try_begin()) continue;
        for (std::size_t i = 0; i < k; ++i) layers[i].release();
        return std::unexpected(DraftBusy{layers[k].name()});
    }
    return DraftEditSet(std::move(layers));
}

void commit_all(DraftEditSet set) {
    auto layers = std::move(set.layers_);
    set.layers_.clear();
    for (auto& l : layers) l.apply();
    for (auto& l : layers) l.release();
}

}  // namespace draft
