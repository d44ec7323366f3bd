import { connect } from "./js/connection.js";

const status = document.getElementById("status");
connect((text) => {
  status.textContent = text;
});
