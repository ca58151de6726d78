// Key 8: the trend of the shown page, its setpoints (dashed) against their actual values over the last
// minutes, from /api/trend, plotted with the charting library the runtime serves as /vendor/chart.js.
// The plot is refreshed every two seconds while the dialog is open.
import { el, setText } from "./dom.js";
import { t } from "./texts.js";

const SECONDS = 300;
const REFRESH_MS = 2000;
const PALETTE = ["#1f6fb2", "#c2410c", "#15803d", "#7c3aed", "#b91c1c", "#0e7490", "#a16207", "#be185d",
  "#4d7c0f", "#1d4ed8", "#9a3412", "#047857", "#6d28d9", "#b45309", "#0369a1", "#86198f"];

let library = null;

function loadLibrary() {
  if (window.Chart) return Promise.resolve(window.Chart);
  if (!library) {
    library = new Promise((resolve, reject) => {
      const script = el("script", { src: "/vendor/chart.js" });
      script.addEventListener("load", () => (window.Chart ? resolve(window.Chart) : reject(new Error("no chart library"))));
      script.addEventListener("error", () => {
        library = null;
        reject(new Error("the chart library is not available"));
      });
      document.head.append(script);
    });
  }
  return library;
}

// Setpoint of slot 2k-1 and the actual value of slot 2k below it share a colour.
function colourOf(series) {
  const slot = Number(series.index) - 20;
  const pair = Number.isFinite(slot) && slot > 0 ? Math.floor((slot - 1) / 2) : 0;
  return PALETTE[pair % PALETTE.length];
}

export function datasetsOf(data) {
  const times = data.t || [];
  const end = times.length ? times[times.length - 1] : 0;
  const x = times.map((ms) => (ms - end) / 1000);
  return (data.series || []).map((s) => ({
    label: s.name || String(s.index ?? ""),
    kind: s.kind,
    index: s.index,
    data: (s.values || []).map((v, i) => ({ x: x[i], y: v === null || v === undefined ? null : Number(v) })),
    // A row's setpoint and actual value share the colour and differ in line: the setpoint dashed and
    // thin, its legend box open; the actual value solid and thick, its box filled.
    borderColor: colourOf(s),
    backgroundColor: s.kind === "setpoint" ? "rgba(255, 255, 255, 0)" : colourOf(s),
    borderDash: s.kind === "setpoint" ? [7, 5] : [],
    borderWidth: s.kind === "setpoint" ? 2 : 3.5,
    pointRadius: 0,
    spanGaps: false,
    stepped: s.kind === "setpoint" ? "before" : false,
    tension: 0,
  }));
}

export async function showTrend(dialogs, screen) {
  const canvas = el("canvas", { class: "trend-canvas", "aria-label": t("trend") });
  const status = el("p", { class: "hint trend-status", text: t("trend_hint") });
  const box = el("div", { class: "trend" }, status, el("div", { class: "trend-plot" }, canvas));
  const dialog = dialogs.panel("trend-dialog", t("trend"), box);
  let chart = null;
  let timer = null;
  let stopped = false;
  dialog.addEventListener("close", () => {
    stopped = true;
    clearTimeout(timer);
    if (chart) chart.destroy();
  });
  let Chart;
  try {
    Chart = await loadLibrary();
  } catch (e) {
    setText(status, String(e.message || e));
    return;
  }
  const refresh = async () => {
    if (stopped) return;
    try {
      const query = "seconds=" + SECONDS + (screen.id !== undefined ? "&screen=" + encodeURIComponent(screen.id) : "");
      const res = await fetch("/api/trend?" + query, { credentials: "same-origin" });
      if (!res.ok) throw new Error(res.status + " " + (await res.text()).slice(0, 120));
      const data = await res.json();
      if (stopped) return;
      const datasets = datasetsOf(data);
      // The axis spans the samples there are (at least 30 s), up to the whole window.
      const times = data.t || [];
      const span = times.length > 1 ? (times[times.length - 1] - times[0]) / 1000 : 0;
      const xMin = -Math.min(SECONDS, Math.max(30, Math.ceil(span / 10) * 10));
      setText(status, datasets.length ? t("trend_hint") : t("trend_none"));
      if (!chart) {
        chart = new Chart(canvas, {
          type: "line",
          data: { datasets },
          options: {
            animation: false,
            parsing: false,
            normalized: true,
            maintainAspectRatio: false,
            interaction: { mode: "nearest", intersect: false },
            scales: {
              x: { type: "linear", min: xMin, max: 0, title: { display: true, text: t("seconds_ago") }, ticks: { callback: (v) => String(-v) } },
              y: { type: "linear", grace: "5%" },
            },
            // Below the plot, in rows across its width: every series of a full page keeps its legend entry.
            plugins: { legend: { position: "bottom", labels: { boxWidth: 30, boxHeight: 11, font: { size: 13 }, color: "#222" } } },
          },
        });
      } else {
        // Keeps the operator's choice of hidden series across refreshes.
        const hidden = new Set(chart.data.datasets.filter((d, i) => !chart.isDatasetVisible(i)).map((d) => d.label));
        chart.data.datasets = datasets;
        chart.options.scales.x.min = xMin;
        datasets.forEach((d, i) => chart.setDatasetVisibility(i, !hidden.has(d.label)));
        chart.update("none");
      }
      dialog.dataset.samples = String((data.t || []).length);
    } catch (e) {
      setText(status, String(e.message || e));
    }
    timer = setTimeout(refresh, REFRESH_MS);
  };
  refresh();
}
