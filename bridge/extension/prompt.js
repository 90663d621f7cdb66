// The extension's own prompt window: asks the person whether a site may use the control and
// hands the choice to the worker, which knows the prompt by its token and closes it.
(() => {
  const params = new URLSearchParams(location.search);
  const site = params.get("site") || "";
  document.getElementById("site").textContent = site;
  for (const choice of ["once", "always", "deny"]) {
    document.getElementById(choice).addEventListener("click", () => {
      chrome.runtime.sendMessage({ kvo: "choice", site, token: params.get("token"), choice });
    });
  }
})();
