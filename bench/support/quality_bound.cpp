/*
 * Turns a complete mating set into an upper bound on penalty-mode fitness by Frank-Wolfe steps.
 * penalty_upper_bound builds a penalty_model and converts the set into contributions x. At each
 * step it takes the model's gradient at x and the best vertex for that gradient, and adds the gap
 * grad'(y - x) to f(x). The smallest such sum is kept. All vectors are indexed 1 to n, and slot 0
 * is unused.
 */
#include "support/quality_bound.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace tuk {

namespace {

struct penalty_model {
  const selection_view& view;
  std::int32_t n;
  double half_share_scale;  // 1 / (2 N)
  std::vector<double> scaled_merit;

  // Returns (A x)_k, the dot product of row k of the relationship matrix with x.
  double ax(const std::vector<double>& x, std::int32_t k) const {
    const double* row = view.rel.row(k);
    double s = 0.0;
    for (std::int32_t l = 1; l <= n; ++l) s += row[l] * x[l];
    return s;
  }

  // Skipping x_k == 0 saves the O(n) row product for candidates without matings.
  double value(const std::vector<double>& x) const {
    const double g2 = view.past.last_genint * view.past.last_genint;
    double merit = 0.0;
    double relationship = view.past.vpapv;
    for (std::int32_t k = 1; k <= n; ++k) {
      if (x[k] == 0.0) continue;
      merit += x[k] * scaled_merit[k];
      relationship += view.past.apv2[k] * x[k] + x[k] * ax(x, k);
    }
    return view.settings.w_merit * (merit - view.scale.expmerit) +
           view.settings.w_relationship * relationship / g2;
  }

  // The 2 Ax term takes A as symmetric, so the derivative of x'Ax is 2 Ax.
  std::vector<double> gradient(const std::vector<double>& x) const {
    const double g2 = view.past.last_genint * view.past.last_genint;
    std::vector<double> grad(static_cast<std::size_t>(n) + 1, 0.0);
    for (std::int32_t k = 1; k <= n; ++k) {
      grad[k] = view.settings.w_merit * scaled_merit[k] +
                view.settings.w_relationship * (view.past.apv2[k] + 2.0 * ax(x, k)) / g2;
    }
    return grad;
  }

  // The vertex of the region that maximises grad'y: each sex filled up to
  // 1/2 from the largest gradient down.
  std::vector<double> best_vertex(const std::vector<double>& grad) const {
    std::vector<double> y(static_cast<std::size_t>(n) + 1, 0.0);
    // Males are candidates 1 to nmcands, and females are the rest up to ncands.
    const std::int32_t bounds[2][2] = {{1, view.cand.nmcands},
                                       {view.cand.nmcands + 1, view.cand.ncands}};
    for (const auto& range : bounds) {
      std::vector<std::int32_t> order(static_cast<std::size_t>(range[1] - range[0] + 1));
      std::iota(order.begin(), order.end(), range[0]);
      // Stable sort keeps index order among equal gradients, so the vertex is deterministic.
      std::stable_sort(order.begin(), order.end(),
                       [&grad](std::int32_t a, std::int32_t b) { return grad[a] > grad[b]; });
      double left = 0.5;
      for (std::int32_t k : order) {
        if (left <= 0.0) break;
        // With N = 10 and max_matings 1, the cap is 1/20 = 0.05, so ten such females fill their
        // sex's 0.5.
        const double cap = view.cand.max_matings[k] * half_share_scale;
        y[k] = std::min(cap, left);
        left -= y[k];
      }
    }
    return y;
  }
};

}  // namespace

double penalty_upper_bound(const selection_view& view, std::span<const mating_pair> start,
                           int frank_wolfe_steps) {
  const std::int32_t n = view.cand.ncands;
  penalty_model model{view, n, 1.0 / (2.0 * view.settings.nmatings), {}};
  model.scaled_merit.assign(static_cast<std::size_t>(n) + 1, 0.0);
  for (std::int32_t k = 1; k <= n; ++k) {
    model.scaled_merit[k] = view.cand.merit[k] / view.scale.k_factor[view.cand.is_male(k) ? 0 : 1];
  }

  std::vector<double> x(static_cast<std::size_t>(n) + 1, 0.0);
  // Each mating adds 1/2N to both parents, so with N rows each sex sums to 1/2.
  for (const mating_pair& row : start) {
    x[row.male] += model.half_share_scale;
    x[row.female] += model.half_share_scale;
  }

  const double g2 = view.past.last_genint * view.past.last_genint;
  double bound = 0.0;
  for (int step = 0; step <= frank_wolfe_steps; ++step) {
    const std::vector<double> grad = model.gradient(x);
    const std::vector<double> y = model.best_vertex(grad);
    std::vector<double> d(static_cast<std::size_t>(n) + 1, 0.0);
    double gap = 0.0;
    for (std::int32_t k = 1; k <= n; ++k) {
      d[k] = y[k] - x[k];
      gap += grad[k] * d[k];
    }
    const double here = model.value(x) + gap;
    bound = step == 0 ? here : std::min(bound, here);
    // A gap of zero or below means no vertex improves on x, so the bound cannot tighten.
    if (step == frank_wolfe_steps || gap <= 0.0) break;

    // Exact line search on the quadratic f(x + t d), t in [0, 1].
    double dad = 0.0;
    for (std::int32_t k = 1; k <= n; ++k) {
      if (d[k] != 0.0) dad += d[k] * model.ax(d, k);
    }
    // f(x + t d) = f(x) + t gap - t^2 curvature / 2, which is maximised at t = gap / curvature,
    // clipped to 1. A zero or negative curvature leaves f non-decreasing in t, so the full step is
    // taken.
    const double curvature = -2.0 * view.settings.w_relationship * dad / g2;
    const double t = curvature > 0.0 ? std::min(1.0, gap / curvature) : 1.0;
    for (std::int32_t k = 1; k <= n; ++k) x[k] += t * d[k];
  }
  return bound;
}

}  // namespace tuk
