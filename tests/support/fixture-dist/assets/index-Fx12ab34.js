import { greet } from "./vendor/greet-Zz90ef12.js";
document.getElementById("app").textContent = greet("fixture");
