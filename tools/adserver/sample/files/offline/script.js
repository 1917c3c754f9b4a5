// Tells the viewer whether the page came from the network or from the stored copy.
window.addEventListener("load", function () {
  var status = document.getElementById("status");
  status.textContent = location.protocol === "file:" ? "Shown from the stored copy." : "Shown from the network.";
});
