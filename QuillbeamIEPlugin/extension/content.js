// Forwards the page's events to the plug-in: the page has loaded (with the class names of its
// blocks, so the plug-in can choose where its link goes), and the plug-in's link was followed.
// Carries out the answers: markup added at the end of a block; a navigation left out.
(() => {
  const api = globalThis.browser ?? globalThis.chrome;
  const LINK_ID = "quillbeamlink";
  if (window !== window.top) return;

  const divs = Array.from(document.getElementsByTagName("div"));
  api.runtime
    .sendMessage({
      event: "documentComplete",
      url: document.URL,
      topLevel: true,
      divs: divs.map((div) => div.getAttribute("class") ?? ""),
    })
    .then((answer) => {
      for (const { index, html } of answer?.append ?? []) divs[index]?.insertAdjacentHTML("beforeend", html);
    });

  // Following the plug-in's link is a navigation the plug-in may cancel.
  document.addEventListener(
    "click",
    (event) => {
      const link = event.target instanceof Element ? event.target.closest("a#" + LINK_ID) : null;
      if (!link) return;
      event.preventDefault();
      api.runtime.sendMessage({ event: "beforeNavigate", url: link.href, topLevel: true }).then((answer) => {
        if (!answer?.cancel) window.location.href = link.href;
      });
    },
    true,
  );
})();
