import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, vi } from "vitest";

// The product-analytics client is replaced at its module boundary in every test.
vi.mock("@amplitude/analytics-browser", () => import("./testing/analytics-double"));

afterEach(cleanup);
